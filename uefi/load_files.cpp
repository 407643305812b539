// Files from a load option.
//
// The search of the load options and the file reads are not built yet: for
// now every call answers as when no load option carries the name, with
// nothing loaded.
#include "load_files.h"

EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* name,
                                  uint32_t name_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* address, uint32_t* size) {
  (void)image;
  (void)name;
  (void)name_bytes;
  (void)soft_limit;
  (void)hard_limit;
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  *address = 0;
  *size = 0;
  return EFI_SUCCESS;
}
