// Leaving the firmware's boot services with the final memory map.
#include "exit_boot.h"

#include "byte_order.h"
#include "fdt_api.h"
#include "memory.h"
#include "pci_quiesce.h"
#include "runtime_map.h"
#include "stub.h"

namespace {

// Overwrites a 4-byte property of `node` in place.
bool set_u32_inplace(void* fdt, int node, const char* name, uint32_t value) {
  uint8_t cell[4];
  store_be32(cell, value);
  return fdt_setprop_inplace(fdt, node, name, cell, sizeof cell) == 0;
}

}  // namespace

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

EFI_STATUS exit_map_callback(const memory_map_request* request, void* context) {
  const auto* ctx = static_cast<const exit_callback_context*>(context);
  EFI_MEMORY_DESCRIPTOR* map = *request->memory_map;
  const UINTN map_size = *request->memory_map_size;
  const UINTN descriptor_size = *request->descriptor_size;

  // A map the firmware reports larger than its buffer is not walked.
  if (map_size > *request->buffer_size) return EFI_LOAD_ERROR;
  if (!assign_runtime_virtual_addresses(map, map_size, descriptor_size, ctx->runtime_map,
                                        ctx->runtime_capacity, ctx->runtime_count))
    return EFI_LOAD_ERROR;

  void* fdt = ctx->new_fdt;
  const int node = fdt_path_offset(fdt, "/chosen");
  if (node < 0) return EFI_LOAD_ERROR;

  // The placeholders have the width of these values, so the tree's layout
  // does not change.
  uint8_t start[8] = {};
  store_be32(start + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(map)));
  if (fdt_setprop_inplace(fdt, node, "quarn,uefi-mmap-start", start, sizeof start) != 0 ||
      !set_u32_inplace(fdt, node, "quarn,uefi-mmap-size", static_cast<uint32_t>(map_size)) ||
      !set_u32_inplace(fdt, node, "quarn,uefi-mmap-desc-size",
                       static_cast<uint32_t>(descriptor_size)) ||
      !set_u32_inplace(fdt, node, "quarn,uefi-mmap-desc-ver", *request->descriptor_version))
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}
