// The firmware's properties tables.
//
// Neither table's Version nor Length is looked at: only bit 0 of the
// memory protection attribute and the SetVirtualAddressMap bit matter.
#include "properties_tables.h"

#include "config_table.h"
#include "runtime_map.h"
#include "stub.h"

void read_properties_tables() {
  const auto* properties = static_cast<const EFI_PROPERTIES_TABLE*>(find_config_table(EFI_PROPERTIES_TABLE_GUID));
  runtime_data_nx_flag =
      properties != nullptr &&
      (properties->MemoryProtectionAttribute & EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0;

  const auto* rt_properties =
      static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const UINT32 supported = rt_properties != nullptr ? rt_properties->RuntimeServicesSupported : EFI_RT_SUPPORTED_ALL;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) opt_novamap = 1;
}
