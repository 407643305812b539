// Memory map, page allocation and the kernel area.
#include "memory.h"

#include "console.h"
#include "stub.h"
#include "string_routines.h"

namespace {

// The first buffer holds this many descriptors of the declared size.
constexpr UINTN initial_descriptors = 32;
// Room for this many further descriptors is kept behind the map, so that
// the same buffer can take the map again after later allocations have
// split a few regions.
constexpr UINTN slack_descriptors = 8;

constexpr uint64_t page_size = 0x1000;
constexpr uint64_t four_gib = 0x100000000ull;

// The kernel area is cut from an allocation of this size, aligned to a page.
constexpr uint32_t kernel_alloc_size = 0x2200000;
constexpr uint32_t kernel_base_align = 0x200000;

EFI_BOOT_SERVICES* boot_services() { return firmware_system_table->BootServices; }

// The buffer size that holds a map of `map_size` bytes with room for the
// slack descriptors behind it; false when that does not fit a UINTN.
bool grown_size(UINTN map_size, UINTN descriptor_size, UINTN* size) {
  const UINTN limit = static_cast<UINTN>(-1);
  if (descriptor_size > (limit - map_size) / slack_descriptors) return false;
  *size = map_size + slack_descriptors * descriptor_size;
  return true;
}

}  // namespace

EFI_STATUS get_memory_map_with_slack(const memory_map_request* request) {
  *request->descriptor_size = memory_descriptor_min_size;
  *request->memory_map_size = initial_descriptors * memory_descriptor_min_size;
  *request->buffer_size = *request->memory_map_size;

  EFI_BOOT_SERVICES* bs = boot_services();
  for (;;) {
    void* buffer = nullptr;
    EFI_STATUS status = allocate_pool(EfiLoaderData, *request->memory_map_size, &buffer);
    if (status != EFI_SUCCESS) return status;

    UINTN key = 0;
    uint32_t version = 0;
    *request->descriptor_size = 0;
    status = bs->GetMemoryMap(request->memory_map_size, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer),
                              &key, request->descriptor_size, &version);
    const UINTN map_size = *request->memory_map_size;
    const UINTN descriptor_size = *request->descriptor_size;

    if (status == EFI_SUCCESS) {
      // A descriptor smaller than the declared record cannot be walked.
      if (descriptor_size < memory_descriptor_min_size) {
        free_pool(buffer);
        return EFI_UNSUPPORTED;
      }
      // A map reported larger than the buffer leaves no room at all.
      const UINTN spare = map_size < *request->buffer_size
                              ? (*request->buffer_size - map_size) / descriptor_size
                              : 0;
      if (spare >= slack_descriptors) {
        if (request->map_key) *request->map_key = key;
        if (request->descriptor_version) *request->descriptor_version = version;
        *request->memory_map = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
        return EFI_SUCCESS;
      }
    } else if (status != EFI_BUFFER_TOO_SMALL) {
      free_pool(buffer);
      return status;
    }

    // The map did not fit, or left too little room: try again with a new
    // buffer of the reported size and room for the slack behind it.
    free_pool(buffer);
    UINTN size;
    if (!grown_size(map_size, descriptor_size, &size)) return EFI_OUT_OF_RESOURCES;
    *request->memory_map_size = size;
    *request->buffer_size = size;
  }
}

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* address, uint32_t max) {
  // The last byte of the highest whole page that ends at or below max + 1;
  // a max of 0xffffffff wraps to 0 and gives 0xffffffff again.
  const uint32_t limit = ((max + 1u) & ~0xfffu) - 1u;
  EFI_PHYSICAL_ADDRESS addr = limit;
  const EFI_STATUS status =
      boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_of_size(size), &addr);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(addr);
  return status;
}

EFI_STATUS free_pages_of_size(uint32_t size, uint32_t address) {
  if (size == 0) return EFI_SUCCESS;
  return boot_services()->FreePages(address, pages_of_size(size));
}

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  return boot_services()->AllocatePool(type, size, buffer);
}

void free_pool(void* buffer) { boot_services()->FreePool(buffer); }

EFI_STATUS alloc_pages_lowest_fit(uint32_t size, uint32_t align, uint32_t* address,
                                  uint32_t min) {
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN map_size = 0;
  UINTN descriptor_size = 0;
  UINTN buffer_size = 0;
  const memory_map_request request = {&map, &map_size, &descriptor_size, nullptr, nullptr,
                                      &buffer_size};
  EFI_STATUS status = get_memory_map_with_slack(&request);
  if (status != EFI_SUCCESS) return status;

  const uint32_t pages = pages_of_size(size);
  const uint64_t bytes = static_cast<uint64_t>(pages) * page_size;
  const uint64_t alignment = align < page_size ? page_size : align;

  // The buffer holds at least the map's whole descriptors.
  const memory_map_view view(map, map_size, descriptor_size);
  bool found = false;
  for (UINTN i = 0; i < view.count && !found; ++i) {
    const EFI_MEMORY_DESCRIPTOR desc = view.descriptor(i);
    const EFI_MEMORY_DESCRIPTOR* d = &desc;
    if (d->Type != EfiConventionalMemory || d->NumberOfPages < pages) continue;

    // The range must lie wholly below 4 GiB: an address cut to 32 bits would
    // name other memory.  Above that the region is passed over.
    uint64_t start = d->PhysicalStart > min ? d->PhysicalStart : min;
    if (start >= four_gib) continue;
    start = (start + alignment - 1) & ~(alignment - 1);
    if (start + bytes > four_gib) continue;

    // Measured from the region's start so that a hostile page count cannot
    // wrap; a range that ends exactly at the region's end fits.
    const uint64_t region_bytes =
        d->NumberOfPages > (UINT64_MAX >> 12) ? UINT64_MAX : d->NumberOfPages << 12;
    if (start - d->PhysicalStart + bytes > region_bytes) continue;

    EFI_PHYSICAL_ADDRESS addr = start;
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &addr) !=
        EFI_SUCCESS)
      continue;
    *address = static_cast<uint32_t>(start);
    found = true;
  }

  free_pool(map);
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS place_kernel(uint32_t* image_addr, uint32_t* image_size, uint32_t* reserve_addr,
                        uint32_t* reserve_size) {
  uint32_t alloc = 0;
  const EFI_STATUS status = alloc_pages_lowest_fit(kernel_alloc_size, 0x1000, &alloc, 0);
  if (status != EFI_SUCCESS)
    return stub_log_status(status, STUB_LOG_ERROR "Unable to allocate memory for uncompressed kernel.\n");

  // A base at most 0x3000 below the allocation keeps the reserve inside
  // it; otherwise the next 2 MiB boundary up is taken.
  const uint32_t low = alloc & (kernel_base_align - 1);
  uint32_t kernel_base;
  if (low <= kernel_reserve_offset) {
    kernel_base = alloc - low;
  } else {
    kernel_base = alloc - low + kernel_base_align;
    stub_log_printf(STUB_LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                    alloc, kernel_base);
  }

  // The reserve starts 0 to 0x1ff000 bytes into the allocation and ends at
  // least a page before its end; the pages on either side go back.  The
  // arithmetic is modulo 2^32, which is exact here even when the
  // allocation ends at 4 GiB.
  const uint32_t reserve = kernel_base + kernel_reserve_offset;
  const uint32_t reserve_end = reserve + kernel_reserve_size;
  free_pages_of_size(reserve - alloc, alloc);
  free_pages_of_size(alloc + kernel_alloc_size - reserve_end, reserve_end);

  *image_addr = kernel_base + kernel_ram_offset;
  *image_size = 0;
  *reserve_addr = reserve;
  *reserve_size = kernel_reserve_size;
  stub_log_printf(STUB_LOG_DEBUG "image addr == 0x%lx, reserve_addr == 0x%lx\n",
                  *image_addr, reserve);
  return EFI_SUCCESS;
}

EFI_STATUS move_image(uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size,
                      uint32_t preferred, uint32_t align, uint32_t min) {
  if (!image_addr || image_size == 0 || alloc_size == 0 || image_size > alloc_size)
    return EFI_INVALID_PARAMETER;

  uint32_t new_addr = preferred;
  EFI_PHYSICAL_ADDRESS addr = preferred;
  if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages_of_size(alloc_size),
                                     &addr) != EFI_SUCCESS) {
    const EFI_STATUS status = alloc_pages_lowest_fit(alloc_size, align, &new_addr, min);
    if (status != EFI_SUCCESS)
      return stub_log_status(status, STUB_LOG_ERROR "Failed to allocate usable memory for kernel.\n");
  }

  QUARN_STRING_ROUTINE(memcpy)(reinterpret_cast<void*>(static_cast<uintptr_t>(new_addr)),
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(*image_addr)),
                               image_size);
  *image_addr = new_addr;
  return EFI_SUCCESS;
}
