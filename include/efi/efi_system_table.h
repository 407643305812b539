// The EFI system table and its configuration-table entries.
#ifndef INCLUDE_EFI_EFI_SYSTEM_TABLE_H
#define INCLUDE_EFI_EFI_SYSTEM_TABLE_H

#include "efi/efi_boot_services.h"
#include "efi/efi_console.h"
#include "efi/efi_runtime_services.h"
#include "efi/efi_types.h"

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;

// One entry of the configuration table: a GUID and the table it names.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
static_assert(!efi_abi_32 || sizeof(EFI_CONFIGURATION_TABLE) == 20);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(!efi_abi_32 || offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);

#endif
