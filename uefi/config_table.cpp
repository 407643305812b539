// Look-up in the firmware's configuration table.
#include "config_table.h"

#include "stub.h"
#include "string_routines.h"

void* find_config_table(EFI_GUID guid) {
  const EFI_SYSTEM_TABLE* st = firmware_system_table;
  const EFI_CONFIGURATION_TABLE* entries = st->ConfigurationTable;
  if (entries == nullptr) return nullptr;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (QUARN_STRING_ROUTINE(memcmp)(&entries[i].VendorGuid, &guid, sizeof guid) == 0)
      return entries[i].VendorTable;
  }
  return nullptr;
}

EFI_STATUS install_config_table(const EFI_GUID* guid, void* table) {
  return firmware_system_table->BootServices->InstallConfigurationTable(guid, table);
}
