// Whether UEFI Secure Boot is in force: only a disabled Secure Boot lets the
// stub load device-tree files named by "dtb=".
#ifndef UEFI_SECURE_BOOT_H
#define UEFI_SECURE_BOOT_H

#include <stdint.h>

#include "efi/efi.h"

inline constexpr uint32_t secure_boot_unknown = 1;
inline constexpr uint32_t secure_boot_disabled = 2;
inline constexpr uint32_t secure_boot_enabled = 3;

// The vendor GUID of the firmware's own variables ("SecureBoot",
// "SetupMode").
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// The vendor GUID of the shim's "MokSBStateRT", which says that the user
// turned validation off for the shim's chain.
constexpr EFI_GUID secure_boot_state_vendor_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// One of the three values above, from the firmware's variables; reads only.
// A "SecureBoot" that cannot be read (other than a missing one) is reported
// and gives secure_boot_unknown.
uint32_t secure_boot_state();

#endif
