// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL: a volume's root
// directory and the files opened from it, with EFI_FILE_INFO.  The services
// the stub calls are typed; the others are EFI_UNUSED_SERVICE placeholders.
// Revision 2's asynchronous slots behind Flush are left out: the firmware
// owns these tables, and the stub reaches none of those.
#ifndef INCLUDE_EFI_EFI_FILE_H
#define INCLUDE_EFI_EFI_FILE_H

#include "efi/efi_types.h"

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// The information type of GetInfo that answers with an EFI_FILE_INFO.
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Open modes.
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000;

// File attributes.
inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// The fixed fields of EFI_FILE_INFO.  The NUL-terminated UTF-16 FileName
// follows right behind them, at offset sizeof(EFI_FILE_INFO); Size counts
// the whole record, name included.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
};
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(sizeof(EFI_FILE_INFO) == 80);

struct EFI_FILE_PROTOCOL;

// Opens FileName (a path from this directory, '\' separators) into
// *NewHandle.
typedef EFI_STATUS(EFIAPI* EFI_FILE_OPEN)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                          const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI* EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL* This);
// Reads up to *BufferSize bytes from the current position; *BufferSize
// receives the count read (0 at the end of the file).
typedef EFI_STATUS(EFIAPI* EFI_FILE_READ)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
// Information of the type InformationType into Buffer of *BufferSize bytes;
// EFI_BUFFER_TOO_SMALL with the size needed when it does not fit.
typedef EFI_STATUS(EFIAPI* EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                              UINTN* BufferSize, VOID* Buffer);

inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_UNUSED_SERVICE Delete;
  EFI_FILE_READ Read;
  EFI_UNUSED_SERVICE Write;
  EFI_UNUSED_SERVICE GetPosition;
  EFI_UNUSED_SERVICE SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_UNUSED_SERVICE SetInfo;
  EFI_UNUSED_SERVICE Flush;
};
static_assert(!efi_abi_32 || offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(!efi_abi_32 || offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(!efi_abi_32 || offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(!efi_abi_32 || offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(!efi_abi_32 || offsetof(EFI_FILE_PROTOCOL, Flush) == 44);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// Opens the volume's root directory into *Root.
typedef EFI_STATUS(EFIAPI* EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This,
                                                                      EFI_FILE_PROTOCOL** Root);

inline constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
static_assert(!efi_abi_32 || offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(!efi_abi_32 || sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

#endif
