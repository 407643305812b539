// Files named by a load option (name=path), read from the volume the image
// was loaded from into one page buffer.
#ifndef UEFI_LOAD_FILES_H
#define UEFI_LOAD_FILES_H

#include <stdint.h>

#include "efi/efi.h"

// Reads every file named by `name` (UTF-16, `name_bytes` bytes) in the raw
// load options of `image`, one behind the other, into pages below the soft
// limit (else the hard one).  On success stores the buffer's address and the
// total size (0 and 0 when no option names a file); the caller frees the
// pages with free_pages_of_size over that size.  The results are written
// only on success; EFI_INVALID_PARAMETER when either pointer is NULL.
EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* name,
                                  uint32_t name_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* address, uint32_t* size);

#endif
