// The device tree the kernel receives, and the last step before the
// hand-over: leaving boot services.
#ifndef UEFI_FDT_CHOSEN_H
#define UEFI_FDT_CHOSEN_H

#include <stdint.h>

#include "efi/efi.h"

// The buffer of the new tree: 2 MiB of pages below 4 GiB.
inline constexpr uint32_t new_fdt_size = 0x200000;

// Builds the kernel's device tree in a new 2 MiB buffer (a copy of
// `given_fdt`, or an empty tree when it is 0) with an empty reserve map and
// /chosen holding the command line, the initrd range, the system table's
// address and the final memory map; leaves boot services; and gives the
// firmware its virtual address map.  `given_size` is the given tree's size
// in bytes, 0 when unknown.  *new_fdt is written once, when the 2 MiB are
// allocated, and keeps that address on every later path.  EFI_SUCCESS means
// boot services are gone: nothing may print, allocate or free afterwards.
EFI_STATUS finalize_device_tree_and_exit(EFI_HANDLE image, uint32_t* new_fdt,
                                         uint64_t initrd_start, uint64_t initrd_size,
                                         const char* cmdline, uint32_t given_fdt,
                                         uint32_t given_size);

// The device tree from the firmware's configuration table when its header
// is valid, with its totalsize stored through `size`; NULL otherwise (with
// an error message when the header is bad, and `size` untouched).  The tree
// stays the firmware's.
void* device_tree_from_firmware(uint32_t* size);

#endif
