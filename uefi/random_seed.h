// The random-seed table the stub publishes for the kernel.
#ifndef UEFI_RANDOM_SEED_H
#define UEFI_RANDOM_SEED_H

#include "efi/efi.h"

// Installs 32 fresh bytes from the firmware's random number generator
// (with up to 512 bytes of an earlier seed behind them) as a configuration
// table.  EFI_SUCCESS when the table is installed, else the failing
// service's status; the boot goes on either way.
EFI_STATUS install_random_seed();

#endif
