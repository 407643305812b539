// EFI_LOAD_FILE2_PROTOCOL: a file that a driver supplies on the handle of a
// device path, read in one call into the caller's buffer.  Unlike
// EFI_LOAD_FILE_PROTOCOL it never serves as a boot option, so BootPolicy is
// always FALSE.
#ifndef INCLUDE_EFI_EFI_LOAD_FILE2_H
#define INCLUDE_EFI_EFI_LOAD_FILE2_H

#include "efi/efi_device_path.h"
#include "efi/efi_types.h"

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct EFI_LOAD_FILE2_PROTOCOL;

// Reads the file FilePath names (the part of the device path behind the
// handle's own) into Buffer.  *BufferSize holds the buffer's size on input
// and the file's size on output; a Buffer of NULL or a size too small
// answers EFI_BUFFER_TOO_SMALL with the size needed.
typedef EFI_STATUS(EFIAPI* EFI_LOAD_FILE2)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                           BOOLEAN BootPolicy, UINTN* BufferSize, VOID* Buffer);

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_LOAD_FILE2 LoadFile;
};
static_assert(!efi_abi_32 || sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

#endif
