// Graphics output and the frame-buffer information table.
//
// Only the table's life is built so far.  The choice of the output and of
// its mode is not: setup_graphics_output answers as when no instance offers
// a usable mode, so the boot sequence removes the table again and boots
// without it.
#include "graphics.h"

#include "stub.h"
#include "string_routines.h"

framebuffer_info_record* create_framebuffer_info() {
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  framebuffer_info_record* record = nullptr;
  if (bs->AllocatePool(EfiRuntimeServicesData, sizeof *record, reinterpret_cast<VOID**>(&record)) !=
      EFI_SUCCESS)
    return nullptr;
  QUARN_STRING_ROUTINE(memset)(record, 0, sizeof *record);
  if (bs->InstallConfigurationTable(&framebuffer_info_table_guid, record) != EFI_SUCCESS) {
    bs->FreePool(record);
    return nullptr;
  }
  return record;
}

EFI_STATUS setup_graphics_output(framebuffer_info_record* record, const EFI_GUID* gop_guid,
                                 UINTN handles_size) {
  (void)record;
  (void)gop_guid;
  (void)handles_size;
  return EFI_NOT_FOUND;
}

void destroy_framebuffer_info(framebuffer_info_record* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  bs->InstallConfigurationTable(&framebuffer_info_table_guid, nullptr);
  bs->FreePool(record);
}
