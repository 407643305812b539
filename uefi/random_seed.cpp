// Random seed table.
//
// The generator is not used yet: for now the answer is the one for a
// firmware without EFI_RNG_PROTOCOL, no table and no message, an earlier
// seed table left as it is.
#include "random_seed.h"

EFI_STATUS install_random_seed() { return EFI_NOT_FOUND; }
