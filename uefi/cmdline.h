// The kernel command line built from the image's UTF-16 load options.
#ifndef UEFI_CMDLINE_H
#define UEFI_CMDLINE_H

#include <stdint.h>

#include "efi/efi_loaded_image.h"

// Longest command line in bytes, its NUL not counted.
inline constexpr int32_t cmdline_max_length = 1023;

// Converts the load options of `image` (UTF-16 units, LoadOptionsSize bytes,
// not necessarily NUL-terminated; an odd last byte is ignored) into a
// NUL-terminated UTF-8 command line in pool memory (EfiLoaderData) that the
// caller frees with FreePool.  The text ends at the first LF or NUL unit.  A
// text longer than cmdline_max_length bytes is reported and cut at the last
// blank outside double quotes before the limit.  *cmdline_size receives the
// bytes written including the NUL.  Returns NULL, with *cmdline_size left
// alone, when the pool allocation fails.
char* load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* cmdline_size);

// The raw load options pass through here before they are searched for files
// to load; both are left as they are.
void load_options_hook(void** load_options, uint32_t* load_options_size);

#endif
