// The memory-reservation table the stub installs, empty, for the kernel.
#ifndef UEFI_MEMRESERVE_H
#define UEFI_MEMRESERVE_H

#include <stdint.h>

#include "efi/efi.h"

// 888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2
constexpr EFI_GUID memreserve_config_table_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// 16 bytes of EfiLoaderData pool; the stub writes only zeros, what the
// fields mean is the kernel's business.
struct memreserve_record {
  uint32_t first;
  uint32_t second;
  uint64_t third;
};
static_assert(sizeof(memreserve_record) == 16);

// Installs a zeroed record; failures are reported and the boot goes on.
// Once installed the record is never freed.
void install_memreserve_table();

#endif
