// The generic device-path node.  A device path is a packed run of such
// nodes, each Length bytes long (little-endian, unaligned), ending with an
// end node of type 0x7F, subtype 0xFF.
#ifndef INCLUDE_EFI_EFI_DEVICE_PATH_H
#define INCLUDE_EFI_EFI_DEVICE_PATH_H

#include "efi/efi_types.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);

inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

#endif
