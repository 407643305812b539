// Leaving the firmware's boot services with the final memory map.
#ifndef UEFI_EXIT_BOOT_H
#define UEFI_EXIT_BOOT_H

#include <stdint.h>

#include "efi/efi.h"
#include "memory.h"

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

#endif
