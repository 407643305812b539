// The empty memory-reservation table.
#include "memreserve.h"

#include "console.h"
#include "stub.h"
#include "string_routines.h"

void install_memreserve_table() {
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  memreserve_record* record = nullptr;
  if (bs->AllocatePool(EfiLoaderData, sizeof *record, reinterpret_cast<VOID**>(&record)) != EFI_SUCCESS) {
    stub_log_printf("\x01" "3" "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  QUARN_STRING_ROUTINE(memset)(record, 0, sizeof *record);
  if (bs->InstallConfigurationTable(&memreserve_config_table_guid, record) != EFI_SUCCESS) {
    stub_log_printf("\x01" "3" "ERROR: Failed to install memreserve config table!\n");
    bs->FreePool(record);
  }
}
