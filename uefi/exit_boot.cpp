// Leaving the firmware's boot services with the final memory map.
#include "exit_boot.h"

#include "memory.h"
#include "pci_quiesce.h"
#include "stub.h"

EFI_STATUS exit_boot_with_map(EFI_HANDLE image, const memory_map_request* request, void* context,
                              exit_boot_callback callback) {
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  if (opt_disable_early_pci_dma) stop_pci_bus_mastering();

  EFI_STATUS status = get_memory_map_with_slack(request);
  if (status != EFI_SUCCESS) return status;
  status = callback(request, context);
  if (status != EFI_SUCCESS) {
    free_pool(*request->memory_map);
    return status;
  }

  status = bs->ExitBootServices(image, *request->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed after it was read.  Nothing may allocate now (that would
  // change the key again), so the same buffer takes the new map.
  *request->memory_map_size = *request->buffer_size;
  status = bs->GetMemoryMap(request->memory_map_size, *request->memory_map, request->map_key,
                            request->descriptor_size, request->descriptor_version);
  if (status != EFI_SUCCESS) return status;
  status = callback(request, context);
  if (status != EFI_SUCCESS) return status;
  return bs->ExitBootServices(image, *request->map_key);
}
