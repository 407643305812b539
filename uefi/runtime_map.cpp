// Virtual addresses for the runtime-services regions.
#include "runtime_map.h"

#include "memory.h"
#include "stub.h"
#include "string_routines.h"

// Runtime regions get their virtual addresses in one pass over the memory map, which also packs
// their descriptors into a buffer. A later step hands that buffer to SetVirtualAddressMap, with
// the same descriptor size and the count from the pass. With opt_novamap set, nothing is packed
// and the firmware call is skipped.
uint64_t runtime_virtual_base = 0x20000000;
uint8_t runtime_data_nx_flag = 0;

namespace {

constexpr uint64_t block_64k = 0x10000;
constexpr uint64_t block_2m = 0x200000;

bool is_runtime(const EFI_MEMORY_DESCRIPTOR& d) { return (d.Attribute & EFI_MEMORY_RUNTIME) != 0; }

}  // namespace

bool assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size,
                                      UINTN descriptor_size, EFI_MEMORY_DESCRIPTOR* buffer,
                                      UINTN capacity, uint32_t* count) {
  *count = 0;
  if (descriptor_size < memory_descriptor_min_size) return false;

  const memory_map_view view(map, map_size, descriptor_size);
  uint8_t* destination = reinterpret_cast<uint8_t*>(buffer);
  UINTN used = 0;  // bytes of the buffer written
  uint64_t base = runtime_virtual_base;
  for (UINTN i = 0; i < view.count; ++i) {
    const EFI_MEMORY_DESCRIPTOR d = view.descriptor(i);
    if (!is_runtime(d)) continue;
    uint64_t virtual_start = d.PhysicalStart;
    view.set_virtual_start(i, virtual_start);
    if (opt_novamap) continue;

    if (!runtime_data_nx_flag) {
      // The region's 64 KiB block, and its length from the block's start.
      const uint64_t block = d.PhysicalStart & ~(block_64k - 1);
      // A 3-page region at 0x7f012000 has offset 0x2000 and size 0x5000. From base 0x20000000 it
      // gets 0x20002000 and leaves base at 0x20005000, which the next region rounds up to at least
      // 0x20010000.
      const uint64_t offset = d.PhysicalStart - block;
      const uint64_t size = d.NumberOfPages * EFI_PAGE_SIZE + offset;
      const uint64_t align =
          (d.PhysicalStart % block_2m == 0 && size >= block_2m) ? block_2m : block_64k;
      base = (base + align - 1) & ~(align - 1);
      virtual_start = base + offset;
      view.set_virtual_start(i, virtual_start);
      base += size;
    }

    // used never exceeds capacity, so this subtraction cannot wrap.
    if (capacity - used < descriptor_size) return false;
    // Copied only after VirtualStart is set, and at the firmware's full stride, because
    // SetVirtualAddressMap steps through the buffer by descriptor_size.
    QUARN_STRING_ROUTINE(memcpy)(destination + used, view.entry(i), descriptor_size);
    used += descriptor_size;
    ++*count;
  }
  return true;
}

void enter_virtual_address_map(EFI_MEMORY_DESCRIPTOR* final_map, UINTN map_size,
                               UINTN descriptor_size, uint32_t descriptor_version,
                               EFI_MEMORY_DESCRIPTOR* runtime_map, uint32_t count) {
  if (opt_novamap) return;
  const EFI_STATUS status = firmware_system_table->RuntimeServices->SetVirtualAddressMap(
      count * descriptor_size, descriptor_size, descriptor_version, runtime_map);
  if (status == EFI_SUCCESS) return;

  const memory_map_view view(final_map, map_size, descriptor_size);
  for (UINTN i = 0; i < view.count; ++i)
    if (is_runtime(view.descriptor(i))) view.set_virtual_start(i, 0);
}
