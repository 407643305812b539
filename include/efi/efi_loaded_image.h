// EFI_LOADED_IMAGE_PROTOCOL: where the firmware loaded the image, the
// device it came from and its load options.
#ifndef INCLUDE_EFI_EFI_LOADED_IMAGE_H
#define INCLUDE_EFI_EFI_LOADED_IMAGE_H

#include "efi/efi_device_path.h"
#include "efi/efi_memory.h"
#include "efi/efi_types.h"

struct EFI_SYSTEM_TABLE;

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

inline constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

typedef EFI_STATUS(EFIAPI* EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  // Where the image was loaded from.
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  // The image's load options: UTF-16 units as the boot entry gives them,
  // LoadOptionsSize bytes, not necessarily NUL-terminated.
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  // Where the image lies in memory.
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(!efi_abi_32 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 48);

#endif
