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

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;

// A vendor-defined node: the header, then the vendor's GUID (and, past
// Length 20, vendor data).  Only for paths of our own: a node read from the
// firmware may lie at any byte address, so its fields must be read bytewise.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && offsetof(VENDOR_DEVICE_PATH, Guid) == 4);

#endif
