// The stub's PE32 entry point: the whole UEFI road from the firmware's call
// to the hand-over to the boot image core.
#ifndef UEFI_BOOT_SEQUENCE_H
#define UEFI_BOOT_SEQUENCE_H

#include <stdint.h>

#include "efi/efi.h"

// The initrd must end below the kernel load address rounded down to 4 MiB
// plus 512 MiB; computed in 64 bits and clamped to the 32-bit space.
inline constexpr uint32_t initrd_hard_limit(uint32_t image_addr) {
  const uint64_t limit = uint64_t{image_addr & ~uint32_t{0x3fffff}} + 0x20000000u;
  return limit > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(limit);
}

// Called once by the firmware with the image handle and the system table.
// Returns only on a fatal failure, with what it took released (tables
// already installed stay, the frame-buffer information aside); on success
// it hands over to the boot image core and never returns.
extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

#endif
