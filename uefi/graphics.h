// The frame-buffer information the stub publishes for the kernel when the
// firmware offers a graphics output device.
#ifndef UEFI_GRAPHICS_H
#define UEFI_GRAPHICS_H

#include <stdint.h>

#include "efi/efi.h"

// 9042A9DE-23DC-4A38-96FB-7ADED080516A
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// E03FC20A-85DC-406E-B90E-4AB502371D95
constexpr EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// 64 bytes of EfiRuntimeServicesData pool, byte-packed and little-endian;
// zero until the graphics set-up fills it from the mode in use.
struct framebuffer_info_record {
  uint8_t bytes[64];
};
static_assert(sizeof(framebuffer_info_record) == 64);

// A new, zero-filled record installed under framebuffer_info_table_guid, or
// NULL when the allocation or the installation fails (nothing then held).
framebuffer_info_record* create_framebuffer_info();

// Chooses a graphics output, applies the mode the "video" option asked for
// and fills `record`.  `handles_size` is the handle buffer size LocateHandle
// reported for `gop_guid`.  EFI_SUCCESS means the record is filled.
EFI_STATUS setup_graphics_output(framebuffer_info_record* record, const EFI_GUID* gop_guid,
                                 UINTN handles_size);

// Removes the table and frees the record; nothing for NULL.
void destroy_framebuffer_info(framebuffer_info_record* record);

#endif
