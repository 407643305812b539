// The firmware's configuration table: tables the firmware publishes, each
// named by a GUID.
#ifndef UEFI_CONFIG_TABLE_H
#define UEFI_CONFIG_TABLE_H

#include "efi/efi.h"

// The device tree the firmware may publish.
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// The VendorTable of the first entry whose VendorGuid equals `guid` in all
// 16 bytes, or NULL when none does or the table is empty.
void* find_config_table(EFI_GUID guid);

// InstallConfigurationTable of `table` under `guid` (nullptr removes the
// entry): one call for every table the stub installs.
EFI_STATUS install_config_table(const EFI_GUID* guid, void* table);

#endif
