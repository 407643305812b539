// Leaving the firmware's boot services with the final memory map.
#ifndef UEFI_EXIT_BOOT_H
#define UEFI_EXIT_BOOT_H

#include <stdint.h>

#include "efi/efi.h"
#include "memory.h"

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

typedef EFI_STATUS (*exit_boot_callback)(const memory_map_request* request, void* context);

// Reads the memory map through `request` (whose map_key and
// descriptor_version must be set), lets `callback` record it, and calls
// ExitBootServices with its key.  When the key has gone stale (the firmware
// answers EFI_INVALID_PARAMETER), the same buffer is filled again without
// allocating, the callback runs once more, and ExitBootServices is tried a
// second and last time.  The map is freed only when the first callback
// fails; on every other path, success included, the caller owns it.  From
// the first ExitBootServices on, only GetMemoryMap and ExitBootServices are
// called.
EFI_STATUS exit_boot_with_map(EFI_HANDLE image, const memory_map_request* request, void* context,
                              exit_boot_callback callback);

// Hidden: fdt_chosen.cpp takes this function's address, which for a
// symbol of default visibility gcc would load from the GOT.
#pragma GCC visibility push(hidden)

// Records the final map: gives the runtime descriptors their virtual
// addresses (copying them into the context's runtime_map) and writes the
// map's address, size, descriptor size and version over the placeholders
// in /chosen.  Allocates, frees and prints nothing.  EFI_LOAD_ERROR when the
// map is not whole descriptors of 40 bytes or more within its buffer, when
// runtime_map cannot hold its runtime descriptors, when /chosen is missing
// or an in-place write fails.
EFI_STATUS exit_map_callback(const memory_map_request* request, void* context);

#pragma GCC visibility pop

#endif
