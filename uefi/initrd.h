// The initrd, delivered by the load-file protocol on the handle of the
// initrd media device path.
#ifndef UEFI_INITRD_H
#define UEFI_INITRD_H

#include <stdint.h>

#include "efi/efi.h"

// Loads the initrd into pages below `hard_limit` (the loaded image and the
// soft limit play no part).  On success stores the pages' address, the size
// the load reported and the size the pages were taken for (which the caller
// frees them with); 0, 0 and 0 when there is no initrd.  The results are
// written only on success; EFI_INVALID_PARAMETER when a pointer is NULL.
EFI_STATUS load_initrd_from_media_path(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* address,
                                       uint32_t* size, uint32_t* allocated_size,
                                       uint32_t soft_limit, uint32_t hard_limit);

#endif
