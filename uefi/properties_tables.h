// The firmware's two properties tables, read before boot services end.
#ifndef UEFI_PROPERTIES_TABLES_H
#define UEFI_PROPERTIES_TABLES_H

#include <stdint.h>

#include "efi/efi.h"

// 880AACA3-4ADC-4A04-9079-B747340825E5
constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
// EB66918A-7EEF-402A-842E-931D21C38AE9
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

struct EFI_PROPERTIES_TABLE {
  UINT32 Version;
  UINT32 Length;
  UINT64 MemoryProtectionAttribute;
};
static_assert(sizeof(EFI_PROPERTIES_TABLE) == 16);
inline constexpr UINT64 EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 1;

struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  UINT32 RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;
// Every runtime service: what a firmware without the table offers.
inline constexpr UINT32 EFI_RT_SUPPORTED_ALL = 0x3fff;

// Sets runtime_data_nx_flag from EFI_PROPERTIES_TABLE (0 without it), and
// sets opt_novamap when EFI_RT_PROPERTIES_TABLE says SetVirtualAddressMap
// is not supported.  Never clears opt_novamap; prints nothing.
void read_properties_tables();

#endif
