// The device tree the kernel receives: a copy of the chosen tree (or a new
// empty one) in 2 MiB of pages, with an empty reserve map and the stub's
// properties in /chosen.  The final memory map is only known between the
// last GetMemoryMap and ExitBootServices, when nothing may allocate or move
// memory; so its four properties are written here as placeholders of their
// final width, and exit_map_callback overwrites them in place.
#include "fdt_chosen.h"

#include "byte_order.h"
#include "config_table.h"
#include "console.h"
#include "exit_boot.h"
#include "fdt_api.h"
#include "fdt_tag_walk.h"
#include "memory.h"
#include "runtime_map.h"
#include "stub.h"
#include "string_routines.h"

namespace {

// The header of a version 16 or 17 tree.  Every tree holds a header and the
// 16-byte closing entry of its reserve map, more than this together in every
// version libfdt reads, so a tree known to be shorter cannot be whole (and
// its header must not be read).
constexpr uint32_t fdt_header_bytes = 40;

// The final memory map's properties in /chosen: written as placeholders by
// fill_chosen, overwritten in place by exit_map_callback.
constexpr const char* mmap_start_name = "quarn,uefi-mmap-start";
constexpr const char* mmap_size_name = "quarn,uefi-mmap-size";
constexpr const char* mmap_desc_size_name = "quarn,uefi-mmap-desc-size";
constexpr const char* mmap_desc_ver_name = "quarn,uefi-mmap-desc-ver";

bool set_u32(void* fdt, int node, const char* name, uint32_t value) {
  uint8_t cell[4];
  store_be32(cell, value);
  return fdt_setprop(fdt, node, name, cell, sizeof cell) == 0;
}

bool set_u64(void* fdt, int node, const char* name, uint64_t value) {
  uint8_t cells[8];
  store_be64(cells, value);
  return fdt_setprop(fdt, node, name, cells, sizeof cells) == 0;
}

// Copies the given tree into `tree`, or makes an empty one there; false
// after printing the specific message, when there is one.
bool start_tree(void* tree, const void* given, uint32_t given_size) {
  if (given == nullptr) {
    if (fdt_create_empty_tree(tree, static_cast<int>(new_fdt_size)) != 0) return false;
    const int root = fdt_path_offset(tree, "/");
    return root >= 0 && set_u32(tree, root, "#address-cells", 2) &&
           set_u32(tree, root, "#size-cells", 2);
  }
  if ((given_size != 0 && given_size < fdt_header_bytes) || fdt_check_header(given) != 0) {
    stub_log_printf(STUB_LOG_ERROR "Device Tree header not valid!\n");
    return false;
  }
  if (given_size != 0 && given_size < fdt_header_totalsize(given)) {
    stub_log_printf(STUB_LOG_ERROR "Truncated device tree! foo!\n");
    return false;
  }
  // libfdt's copy trusts the tree further than its header check does: a
  // reserve map without its closing entry gives it a negative length to
  // move, and an old tree's structure is measured by the tag walk.
  return fdt_num_mem_rsv(given) >= 0 && fdt_tags_move_forward(given) &&
         fdt_open_into(given, tree, static_cast<int>(new_fdt_size)) == 0;
}

// Fills the tree: empty reserve map, /chosen and its properties, with the
// final memory map's four as all-ones placeholders.
bool fill_chosen(void* tree, uint64_t initrd_start, uint64_t initrd_size, const char* cmdline) {
  // Last entry first, so that no entry moves before it is removed.
  for (int n = fdt_num_mem_rsv(tree); n > 0; --n) fdt_del_mem_rsv(tree, n - 1);

  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return false;

  if (cmdline != nullptr) {
    const size_t length = QUARN_STRING_ROUTINE(strlen)(cmdline);
    if (length != 0 &&
        fdt_setprop(tree, chosen, "bootargs", cmdline, static_cast<int>(length + 1)) != 0)
      return false;
  }
  if (initrd_size != 0 && (!set_u64(tree, chosen, "quarn,initrd-start", initrd_start) ||
                           !set_u64(tree, chosen, "quarn,initrd-end", initrd_start + initrd_size)))
    return false;

  // Each property added may have moved the node.
  chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) return false;
  const uint32_t system_table =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firmware_system_table));
  return set_u64(tree, chosen, "quarn,uefi-system-table", system_table) &&
         set_u64(tree, chosen, mmap_start_name, ~uint64_t{0}) &&
         set_u32(tree, chosen, mmap_size_name, 0xffffffff) &&
         set_u32(tree, chosen, mmap_desc_size_name, 0xffffffff) &&
         set_u32(tree, chosen, mmap_desc_ver_name, 0xffffffff);
}

// What exit_map_callback works with.  It runs between the last GetMemoryMap
// and ExitBootServices, so everything here is prepared beforehand.
struct exit_callback_context {
  // The runtime descriptor buffer: the pool buffer of the first memory map.
  EFI_MEMORY_DESCRIPTOR* runtime_map;
  // The descriptors copied into it; 0 before the exit.
  uint32_t* runtime_count;
  // The new device tree, packed, with the placeholders in /chosen.
  void* new_fdt;
  // The size in bytes of the runtime_map buffer, kept from when it was
  // fetched: the request's buffer_size then describes the final map.
  UINTN runtime_capacity;
};

// Overwrites a 4-byte property of `node` in place.
bool set_u32_inplace(void* fdt, int node, const char* name, uint32_t value) {
  uint8_t cell[4];
  store_be32(cell, value);
  return fdt_setprop_inplace(fdt, node, name, cell, sizeof cell) == 0;
}

// Records the final map: gives the runtime descriptors their virtual
// addresses (copying them into the context's runtime_map) and writes the
// map's address, size, descriptor size and version over the placeholders
// in /chosen.  Allocates, frees and prints nothing.  EFI_LOAD_ERROR when the
// map is not whole descriptors of 40 bytes or more within its buffer, when
// runtime_map cannot hold its runtime descriptors, when /chosen is missing
// or an in-place write fails.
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
  if (fdt_setprop_inplace(fdt, node, mmap_start_name, start, sizeof start) != 0 ||
      !set_u32_inplace(fdt, node, mmap_size_name, static_cast<uint32_t>(map_size)) ||
      !set_u32_inplace(fdt, node, mmap_desc_size_name, static_cast<uint32_t>(descriptor_size)) ||
      !set_u32_inplace(fdt, node, mmap_desc_ver_name, *request->descriptor_version))
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

void* address_of(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace

EFI_STATUS finalize_device_tree_and_exit(EFI_HANDLE image, uint32_t* new_fdt,
                                         uint64_t initrd_start, uint64_t initrd_size,
                                         const char* cmdline, uint32_t given_fdt,
                                         uint32_t given_size) {
  // The first map's buffer becomes the runtime descriptor buffer: it holds
  // that map and 8 descriptors more.
  EFI_MEMORY_DESCRIPTOR* runtime_map = nullptr;
  EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
  UINTN map_size = 0;
  UINTN descriptor_size = 0;
  uint32_t descriptor_version = 0;
  UINTN map_key = 0;
  UINTN buffer_size = 0;
  memory_map_request request = {&runtime_map, &map_size,  &descriptor_size,
                                &descriptor_version, &map_key, &buffer_size};
  EFI_STATUS status = get_memory_map_with_slack(&request);
  if (status != EFI_SUCCESS)
    return stub_log_status(status, STUB_LOG_ERROR "Unable to retrieve UEFI memory map.\n");
  // Kept apart: the final map is fetched through the same request, which
  // then overwrites buffer_size.
  const UINTN runtime_capacity = buffer_size;

  stub_log_printf(STUB_LOG_INFO "Exiting boot services...\n");
  request.memory_map = &final_map;

  if (allocate_pages_below(new_fdt_size, new_fdt, 0xffffffff) != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Unable to allocate memory for new device tree.\n");
    free_pool(runtime_map);
    return EFI_LOAD_ERROR;
  }
  void* tree = address_of(*new_fdt);

  if (!start_tree(tree, given_fdt != 0 ? address_of(given_fdt) : nullptr, given_size) ||
      !fill_chosen(tree, initrd_start, initrd_size, cmdline)) {
    stub_log_printf(STUB_LOG_ERROR "Unable to construct new device tree.\n");
    free_pages_of_size(new_fdt_size, *new_fdt);
    free_pool(runtime_map);
    return EFI_LOAD_ERROR;
  }
  fdt_pack(tree);

  uint32_t runtime_count = 0;
  exit_callback_context context = {runtime_map, &runtime_count, tree, runtime_capacity};
  status = exit_boot_with_map(image, &request, &context, exit_map_callback);
  if (status != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Exit boot services failed.\n");
    free_pages_of_size(new_fdt_size, *new_fdt);
    free_pool(runtime_map);
    return EFI_LOAD_ERROR;
  }

  // Boot services are gone; the new tree, runtime_map and the final map
  // stay allocated for the kernel.
  enter_virtual_address_map(final_map, map_size, descriptor_size, descriptor_version,
                            runtime_map, runtime_count);
  return EFI_SUCCESS;
}

uint32_t fdt_header_totalsize(const void* fdt) {
  return load_be32(static_cast<const uint8_t*>(fdt) + 4);
}

void* device_tree_from_firmware(uint32_t* size) {
  void* fdt = find_config_table(EFI_DTB_TABLE_GUID);
  if (fdt == nullptr) return nullptr;
  if (fdt_check_header(fdt) != 0) {
    stub_log_printf(STUB_LOG_ERROR "Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_header_totalsize(fdt);
  return fdt;
}
