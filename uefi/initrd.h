// The initrd, delivered by the load-file protocol on the handle of the
// initrd media device path.
#ifndef UEFI_INITRD_H
#define UEFI_INITRD_H

#include <stdint.h>

#include "efi/efi.h"

// The vendor GUID of the initrd media device path's only node.
constexpr EFI_GUID QUARN_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// Loads the initrd into pages below `hard_limit` (the loaded image and the
// soft limit play no part).  On success stores the pages' address, the size
// the load reported and the size the pages were taken for (which the caller
// frees them with); 0, 0 and 0 when no handle carries the device path or
// its load-file protocol (EFI_NOT_FOUND from the look-ups).  The results are
// written only on success.  Fails with EFI_INVALID_PARAMETER when a pointer
// is NULL, with the status of a failing look-up or page allocation, and
// with EFI_LOAD_ERROR when the provider reports no size, an empty initrd,
// a failed load or more bytes than it was given room for; nothing is held
// after a failure and nothing is printed but the success message.
EFI_STATUS load_initrd_from_media_path(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* address,
                                       uint32_t* size, uint32_t* allocated_size,
                                       uint32_t soft_limit, uint32_t hard_limit);

#endif
