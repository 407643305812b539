// EFI_GRAPHICS_OUTPUT_PROTOCOL: a frame buffer and its modes.
#ifndef INCLUDE_EFI_EFI_GRAPHICS_OUTPUT_H
#define INCLUDE_EFI_EFI_GRAPHICS_OUTPUT_H

#include "efi/efi_types.h"

// 9042A9DE-23DC-4A38-96FB-7ADED080516A
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// The pixel layout of a mode.  The firmware stores a C enumeration, 32 bits
// wide; it is kept as an unsigned word so that a value outside the known
// ones cannot pass a "<= PixelBitMask" test by being negative.
typedef UINT32 EFI_GRAPHICS_PIXEL_FORMAT;
inline constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelRedGreenBlueReserved8BitPerColor = 0;
inline constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelBlueGreenRedReserved8BitPerColor = 1;
inline constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelBitMask = 2;  // layout in PixelInformation
inline constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelBltOnly = 3;  // no frame buffer to write

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};
static_assert(sizeof(EFI_PIXEL_BITMASK) == 16);

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;  // meaningful for PixelBitMask only
  UINT32 PixelsPerScanLine;
};
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

// The mode in force.  Info and SizeOfInfo describe mode number Mode.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;  // valid mode numbers are 0 to MaxMode - 1
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(!efi_abi_32 || offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(!efi_abi_32 || offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo) == 12);
static_assert(!efi_abi_32 || offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(!efi_abi_32 || offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);
static_assert(!efi_abi_32 || sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// A description of mode ModeNumber in pool memory the caller frees, with
// its size in bytes.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                  UINT32 ModeNumber);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_UNUSED_SERVICE Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
static_assert(!efi_abi_32 || offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);
static_assert(!efi_abi_32 || sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 16);

// D3B36F2C-D551-11D4-9A46-0090273FC14D: carried by the handles of the
// console output devices.  Only its presence is of interest.
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

#endif
