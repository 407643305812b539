// Virtual addresses for the firmware's runtime-services regions, and the
// call that gives the firmware its virtual address map.
//
// The runtime regions are placed one after the other in a window that
// starts at runtime_virtual_base.  Each keeps its offset within its 64 KiB
// block, and a 2 MiB-aligned region of at least 2 MiB keeps its 2 MiB
// alignment.  With runtime_data_nx_flag set or with "novamap" every region
// keeps virtual address = physical address.
#ifndef UEFI_RUNTIME_MAP_H
#define UEFI_RUNTIME_MAP_H

#include <stdint.h>

#include "efi/efi.h"

#pragma GCC visibility push(hidden)

// The start of the virtual window: 0x20000000.  Only read here.
extern uint64_t runtime_virtual_base;
// 1 when the firmware's properties table says runtime data is mapped
// non-executable: regions then keep virtual = physical.  Set by the boot
// sequence, 0 or 1.
extern uint8_t runtime_data_nx_flag;

#pragma GCC visibility pop

// Gives every runtime descriptor of the map (map_size bytes, whole
// descriptors of descriptor_size bytes only) its VirtualStart and, unless
// "novamap" is set, copies it to `buffer` from its first slot, counting the
// copies in *count.  Every call starts afresh: the count at 0, the window at
// runtime_virtual_base.  `capacity` is the size of `buffer` in bytes; no copy
// is written past it.  Returns false, with the copies that fitted, when a
// runtime descriptor does not fit, and false without touching anything when
// the descriptor size is below 40.
bool assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size,
                                      UINTN descriptor_size, EFI_MEMORY_DESCRIPTOR* buffer,
                                      UINTN capacity, uint32_t* count);

// After ExitBootServices: unless "novamap" is set, hands the `count`
// runtime descriptors of `runtime_map` to SetVirtualAddressMap.  When that
// fails, every runtime descriptor of the final map gets VirtualStart 0, so
// that the map recorded for the kernel shows no virtual mapping.  Prints,
// allocates and frees nothing.
void enter_virtual_address_map(EFI_MEMORY_DESCRIPTOR* final_map, UINTN map_size,
                               UINTN descriptor_size, uint32_t descriptor_version,
                               EFI_MEMORY_DESCRIPTOR* runtime_map, uint32_t count);

#endif
