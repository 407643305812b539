// Initrd from the media device path.
//
// The device-path look-up and the load are not built yet: for now every
// call answers as when no handle carries the initrd media device path,
// successfully and without an initrd.
#include "initrd.h"

EFI_STATUS load_initrd_from_media_path(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* address,
                                       uint32_t* size, uint32_t* allocated_size,
                                       uint32_t soft_limit, uint32_t hard_limit) {
  (void)image;
  (void)soft_limit;
  (void)hard_limit;
  if (address == nullptr || size == nullptr || allocated_size == nullptr) return EFI_INVALID_PARAMETER;
  *address = 0;
  *size = 0;
  *allocated_size = 0;
  return EFI_SUCCESS;
}
