// The text consoles: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL (ConOut, StdErr) and
// EFI_SIMPLE_TEXT_INPUT_PROTOCOL (ConIn), as the system table names them.
#ifndef INCLUDE_EFI_EFI_CONSOLE_H
#define INCLUDE_EFI_EFI_CONSOLE_H

#include "efi/efi_types.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                            const CHAR16* String);

// The output console's current mode.
struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_UNUSED_SERVICE Reset;
  EFI_TEXT_STRING OutputString;
  EFI_UNUSED_SERVICE TestString;
  EFI_UNUSED_SERVICE QueryMode;
  EFI_UNUSED_SERVICE SetMode;
  EFI_UNUSED_SERVICE SetAttribute;
  EFI_UNUSED_SERVICE ClearScreen;
  EFI_UNUSED_SERVICE SetCursorPosition;
  EFI_UNUSED_SERVICE EnableCursor;
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
};
static_assert(!efi_abi_32 || offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(!efi_abi_32 || sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);

// A key press: ScanCode for keys without a character, else UnicodeChar.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

typedef EFI_STATUS(EFIAPI* EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                               EFI_INPUT_KEY* Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_UNUSED_SERVICE Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;  // signalled when a key is waiting
};
static_assert(!efi_abi_32 || offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 4);
static_assert(!efi_abi_32 || offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

#endif
