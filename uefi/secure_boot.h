// Whether UEFI Secure Boot is in force: only a disabled Secure Boot lets the
// stub load device-tree files named by "dtb=".
#ifndef UEFI_SECURE_BOOT_H
#define UEFI_SECURE_BOOT_H

#include <stdint.h>

inline constexpr uint32_t secure_boot_unknown = 1;
inline constexpr uint32_t secure_boot_disabled = 2;
inline constexpr uint32_t secure_boot_enabled = 3;

// One of the three values above.
uint32_t secure_boot_state();

#endif
