// The empty memory-reservation table.
#include "memreserve.h"

#include "config_table.h"
#include "console.h"
#include "memory.h"
#include "stub.h"
#include "string_routines.h"

void install_memreserve_table() {
  memreserve_record* record = nullptr;
  if (allocate_pool(EfiLoaderData, sizeof *record, reinterpret_cast<VOID**>(&record)) != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Failed to allocate memreserve entry!\n");
    return;
  }
  QUARN_STRING_ROUTINE(memset)(record, 0, sizeof *record);
  if (install_config_table(&memreserve_config_table_guid, record) != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Failed to install memreserve config table!\n");
    free_pool(record);
  }
}
