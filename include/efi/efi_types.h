// The basic UEFI types, status codes, GUIDs and table header, laid out as
// the firmware lays them out.  The stub is built for 32-bit ARM, where
// UINTN, handles and pointers are 4 bytes and 64-bit fields are aligned to
// 8; the same headers build for the host tests, where UINTN and pointers
// follow the host.  Layout checks that only hold on a 32-bit target are
// written as static_assert(!efi_abi_32 || ...).
//
// Calling convention: on 32-bit ARM the firmware calls and is called with the
// ARM procedure-call standard, so EFIAPI is empty and the service slots are
// plain C++ function pointers; 64-bit arguments (EFI_PHYSICAL_ADDRESS) are
// passed as uint64_t in an even register pair or on the stack, as the
// standard says.
#ifndef INCLUDE_EFI_EFI_TYPES_H
#define INCLUDE_EFI_EFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#define EFIAPI

// True for the builds whose layouts match the firmware's (the image and the
// 32-bit test build).
inline constexpr bool efi_abi_32 = sizeof(void*) == 4;

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

static_assert(sizeof(CHAR16) == 2);
static_assert(!efi_abi_32 || sizeof(UINTN) == 4);
static_assert(!efi_abi_32 || alignof(UINT64) == 8, "64-bit fields are 8-aligned on ARM EABI");

// --- Status codes --------------------------------------------------------
// Errors have the top bit of UINTN set; warnings do not.
inline constexpr EFI_STATUS efi_error_bit = EFI_STATUS(1) << (sizeof(EFI_STATUS) * 8 - 1);

constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & efi_error_bit) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;

inline constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
inline constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_bit | 7;
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_bit | 8;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_bit | 10;
inline constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_bit | 11;
inline constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_bit | 12;
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_bit | 13;
inline constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_bit | 15;
inline constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_bit | 16;
inline constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_bit | 17;
inline constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;
inline constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_bit | 19;
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_bit | 20;
inline constexpr EFI_STATUS EFI_ABORTED = efi_error_bit | 21;
inline constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_bit | 22;
inline constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_bit | 23;
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_bit | 24;
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_bit | 25;
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_bit | 26;
inline constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_bit | 27;
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_bit | 28;
inline constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_bit | 31;
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_bit | 32;
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_bit | 33;

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

static_assert(!efi_abi_32 || EFI_UNSUPPORTED == 0x80000003u);

// --- GUIDs ---------------------------------------------------------------
// 128 bits, 4-byte aligned.  GUID constants are declared `constexpr` (not
// inline) in the headers, so each file gets its own local copy: the stub
// reaches them pc-relative, never through the global offset table.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

constexpr bool efi_guid_equal(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// --- Table header --------------------------------------------------------
// Opens the system table, the boot services and the runtime services.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// A service slot that the stub never calls: kept so that the slots behind it
// sit where the firmware puts them.
typedef EFI_STATUS(EFIAPI* EFI_UNUSED_SERVICE)(void);

#endif
