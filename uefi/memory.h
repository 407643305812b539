// Memory from the firmware's boot services: the memory map in pool memory,
// pages below a limit or at the first region of the map that fits, and the
// area the kernel is decompressed into.
//
// The stub's addresses are 32-bit.  They go to the firmware as 64-bit
// physical addresses with a zero high half, and an address the firmware
// hands back is cut to its low 32 bits.  Byte sizes become page counts by
// rounding up to whole 4 KiB pages, without wrapping: 0xFFFFFFFF bytes are
// 0x100000 pages.
#ifndef UEFI_MEMORY_H
#define UEFI_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "efi/efi_types.h"
#include "efi/efi_boot_services.h"
#include "image_layout.h"  // kernel_ram_offset: the kernel's first byte above the kernel base
#include "string_routines.h"

// The pages held for the decompressed kernel.
inline constexpr uint32_t kernel_reserve_size = UEFI_KERNEL_RESERVE_SIZE;
// The reserve starts this far above the kernel base.
inline constexpr uint32_t kernel_reserve_offset = UEFI_KERNEL_RESERVE_OFFSET;

// The declared size of EFI_MEMORY_DESCRIPTOR.  A firmware may report larger
// descriptors; smaller ones cannot hold the fields read, and a size of 0
// would leave the map's length undefined.
inline constexpr UINTN memory_descriptor_min_size = 40;
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == memory_descriptor_min_size);

// A memory map of map_size bytes seen as its whole descriptors; none when
// the descriptor size is below memory_descriptor_min_size.  Descriptors are
// copied in and out: a descriptor size that is not a multiple of 8 leaves
// later entries unaligned.
struct memory_map_view {
  uint8_t* bytes;
  UINTN descriptor_size;
  UINTN count;

  memory_map_view(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size, UINTN descriptor_size)
      : bytes(reinterpret_cast<uint8_t*>(map)),
        descriptor_size(descriptor_size),
        count(descriptor_size < memory_descriptor_min_size ? 0 : map_size / descriptor_size) {}

  uint8_t* entry(UINTN i) const { return bytes + i * descriptor_size; }

  EFI_MEMORY_DESCRIPTOR descriptor(UINTN i) const {
    EFI_MEMORY_DESCRIPTOR d;
    QUARN_STRING_ROUTINE(memcpy)(&d, entry(i), sizeof d);
    return d;
  }

  void set_virtual_start(UINTN i, uint64_t virtual_start) const {
    QUARN_STRING_ROUTINE(memcpy)(entry(i) + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart),
                                 &virtual_start, sizeof virtual_start);
  }
};

// Where get_memory_map_with_slack puts its results: pointers to variables of
// the caller.  descriptor_version and map_key may be NULL.
struct memory_map_request {
  // Receives the pool buffer (EfiLoaderData) holding the map; after a
  // successful call the caller owns it and frees it with FreePool.
  EFI_MEMORY_DESCRIPTOR** memory_map;
  // The size in bytes of the map in the buffer.
  UINTN* memory_map_size;
  // The size of one descriptor as the firmware reports it (40 or more).
  UINTN* descriptor_size;
  uint32_t* descriptor_version;
  // The key ExitBootServices checks.
  UINTN* map_key;
  // The size in bytes of the buffer itself, kept so that the same buffer can
  // be filled again without allocating.
  UINTN* buffer_size;
};

// Whole 4 KiB pages that hold `size` bytes.
inline constexpr uint32_t pages_of_size(uint32_t size) {
  return (size >> 12) + ((size & 0xfffu) != 0);
}

// Reads the memory map into a new pool buffer that keeps room for at least 8
// further descriptors, retrying with a larger buffer as long as the map does
// not fit.  On success fills the buffer and every non-NULL target.  On
// failure the caller holds no buffer and no message is printed.  A
// descriptor size below 40 fails with EFI_UNSUPPORTED; a map too large to
// size a buffer for fails with EFI_OUT_OF_RESOURCES.
EFI_STATUS get_memory_map_with_slack(const memory_map_request* request);

// Allocates the pages that hold `size` bytes anywhere below a limit: the
// last byte they cover is at most the last byte of the highest whole page
// that ends at or below max + 1 (0xffffffff for a max of 0xffffffff).
// *address is written only on success.
EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* address, uint32_t max);

// Frees the pages that hold `size` bytes at `address`; a size of 0 does
// nothing and returns EFI_SUCCESS.  Returns FreePages' status.
EFI_STATUS free_pages_of_size(uint32_t size, uint32_t address);

// AllocatePool and FreePool: one call each for the many places that take
// or give back a pool buffer.
EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
void free_pool(void* buffer);

// Allocates `size` bytes of pages aligned to `align` (a power of two; below
// 4096 means 4096) at or above `min` in the first conventional-memory region
// of the map, in map order, that holds them below 4 GiB.  Returns
// EFI_NOT_FOUND when none does; *address is written only on success.
EFI_STATUS alloc_pages_lowest_fit(uint32_t size, uint32_t align, uint32_t* address,
                                  uint32_t min);

// Reserves the 32 MiB the kernel is decompressed into: kernel_base is a
// multiple of 2 MiB, the reserve runs from kernel_base + 0x3000 for 32 MiB,
// and the kernel is loaded at kernel_base + 0x8000.  Writes the kernel load
// address, an image size of 0 and the reserve's address and size, only on
// success; prints an error when no memory is found.
EFI_STATUS place_kernel(uint32_t* image_addr, uint32_t* image_size, uint32_t* reserve_addr,
                        uint32_t* reserve_size);

// Copies an image of `image_size` bytes at *image_addr to new pages of
// `alloc_size` bytes: at `preferred` when the firmware gives those, else at
// the first fitting region at or above `min`, aligned to `align`.  Stores the
// new address through image_addr; the old pages stay allocated.
EFI_STATUS move_image(uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size,
                      uint32_t preferred, uint32_t align, uint32_t min);

#endif
