// The frame-buffer information the stub publishes for the kernel when the
// firmware offers a graphics output device.
#ifndef UEFI_GRAPHICS_H
#define UEFI_GRAPHICS_H

#include <stdint.h>

#include "efi/efi.h"
#include "efi/efi_graphics_output.h"

// E03FC20A-85DC-406E-B90E-4AB502371D95
constexpr EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// A graphics output whose handle also carries this protocol drives a
// console, and is preferred over the others.
constexpr EFI_GUID console_out_marker_guid = EFI_CONSOLE_OUT_DEVICE_GUID;

// 64 bytes of EfiRuntimeServicesData pool, byte-packed and little-endian;
// zero until the graphics set-up fills it from the mode in use.  The fields
// at 0x36 and 0x3a are not 4-aligned, so every field is written byte by
// byte at its offset.  Bytes not named here stay 0.
struct framebuffer_info_record {
  uint8_t bytes[64];
};
static_assert(sizeof(framebuffer_info_record) == 64);

inline constexpr uint32_t fb_display_kind_offset = 0x0f;  // 8-bit, 0x70
inline constexpr uint8_t fb_display_kind_efi = 0x70;
inline constexpr uint32_t fb_width_offset = 0x12;        // 16-bit
inline constexpr uint32_t fb_height_offset = 0x14;       // 16-bit
inline constexpr uint32_t fb_depth_offset = 0x16;        // 16-bit bits per pixel
inline constexpr uint32_t fb_base_low_offset = 0x18;     // 32-bit
inline constexpr uint32_t fb_size_offset = 0x1c;         // 32-bit, line_length * height
inline constexpr uint32_t fb_line_length_offset = 0x24;  // 16-bit bytes per scan line
inline constexpr uint32_t fb_colour_offset = 0x26;       // 8 bytes: size, position of R, G, B, reserved
inline constexpr uint32_t fb_one_offset = 0x32;          // 16-bit, always 1
inline constexpr uint32_t fb_flags_offset = 0x36;        // 32-bit
inline constexpr uint32_t fb_base_high_offset = 0x3a;    // 32-bit
inline constexpr uint32_t fb_flag_present = 1u << 0;
inline constexpr uint32_t fb_flag_base_high = 1u << 1;  // base_high is not 0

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

// Waits for a key on the console input or for `timeout_us` microseconds,
// whichever comes first.  EFI_SUCCESS with the key in *key, EFI_TIMEOUT,
// EFI_UNSUPPORTED without a console input, or the failing service's status.
EFI_STATUS wait_key_or_timeout(uint32_t timeout_us, EFI_INPUT_KEY* key);

// Bits per pixel as the mode choice and the listing count them: 32 for the
// 8-bit-per-colour formats; for PixelBitMask the span from the lowest to
// the highest bit set in the four masks together (0 when none is).
uint8_t mode_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK mask);

// The number of the lowest set bit of `mask` and the span up to its
// highest set bit, clear bits inside included; both 0 for an empty mask.
void mask_shift_and_width(uint32_t mask, uint8_t* position, uint8_t* size);

#endif
