// Secure Boot state.
//
// The reading of the "SecureBoot", "SetupMode" and "MokSBStateRT" variables
// is not built yet: for now the answer is the one for a firmware without a
// "SecureBoot" variable, Secure Boot disabled, given without a message.
#include "secure_boot.h"

uint32_t secure_boot_state() { return secure_boot_disabled; }
