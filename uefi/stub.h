// The UEFI stub's shared globals.  Each is defined in the file of the code
// that owns it.
//
// The stub runs before the image's global offset table is fixed up, so it
// must reach these pc-relative.  -fvisibility=hidden covers only what a
// file defines; a declaration of data defined elsewhere needs the pragma
// below, or gcc loads its address from the GOT.  Any other header that
// declares stub data for several files needs the same.
#ifndef UEFI_STUB_H
#define UEFI_STUB_H

#include <stdint.h>

#include "efi/efi.h"

#pragma GCC visibility push(hidden)

// The firmware's system table, stored by the PE entry point before anything
// else and never changed.  Every firmware service is reached through it.
extern EFI_SYSTEM_TABLE* firmware_system_table;

// Messages whose level digit is below this are printed: 7 by default, 4
// after "quiet", 10 after "efi=debug".
extern int32_t stub_log_level;

// Option flags from the command line, each 0 or 1.
extern uint8_t opt_noinitrd;
extern uint8_t opt_novamap;
extern uint8_t opt_disable_early_pci_dma;

// What the "video=efifb:" option asks of the graphics set-up.
inline constexpr uint32_t graphics_request_none = 0;
inline constexpr uint32_t graphics_request_mode = 1;        // mode_or_width is a mode number
inline constexpr uint32_t graphics_request_resolution = 2;  // width, height, pixel format, depth
inline constexpr uint32_t graphics_request_auto = 3;
inline constexpr uint32_t graphics_request_list = 4;

struct graphics_mode_request_t {
  uint32_t kind;  // a graphics_request_ value
  uint32_t mode_or_width;
  uint32_t height;
  int32_t pixel_format;  // -1 any, else an EFI_GRAPHICS_PIXEL_FORMAT value
  uint8_t depth;         // bits per pixel, 0 any
};
extern graphics_mode_request_t graphics_mode_request;

// Class bits of each 8-bit character (ISO 8859-1); the bit names are in
// options.h.
extern const uint8_t char_class_table[256];

#pragma GCC visibility pop

#endif
