// Console output of the stub and its leveled printer.
//
// A message is a format string that may begin with a level marker, the byte
// 0x01 and one character:
//   '0'..'7'  the message's level: printed only when it is below
//             stub_log_level, after the prefix "EFI stub: "
//   'c'       a continuation: printed at every level, without prefix
// Anything else (or no 0x01 at the start) is no marker: the whole format,
// 0x01 included, is printed at every level without prefix.  The stub's
// messages begin with one of the markers below, each with the word that
// starts its level's messages (information has none).
#ifndef UEFI_CONSOLE_H
#define UEFI_CONSOLE_H

#include <stdint.h>

#include "efi/efi.h"

#define STUB_LOG_ERROR "\x01" "3" "ERROR: "
#define STUB_LOG_WARNING "\x01" "4" "WARNING: "
#define STUB_LOG_INFO "\x01" "6"
#define STUB_LOG_DEBUG "\x01" "7" "DEBUG: "

// Formats the message (see format.h for the conversions) into a 256-byte
// buffer and writes it to the console.  A text of 256 bytes or more shows
// its first 255 bytes followed by "[Message truncated]\n".  Returns 0 when
// the level drops the message, -1 when it was cut, else the length of the
// formatted text (marker and prefix not counted).
int32_t stub_log_printf(const char* format, ...);

// Prints the message and returns `status`, so that a failing step is one
// line: return stub_log_status(status, STUB_LOG_ERROR "...\n");
template <typename... Arguments>
inline EFI_STATUS stub_log_status(EFI_STATUS status, const char* format, Arguments... arguments) {
  stub_log_printf(format, arguments...);
  return status;
}

// Writes UTF-8 text to the console as UTF-16, with a CR before every LF, in
// pieces of at most 127 units.  Malformed UTF-8 never fails: a byte that
// does not begin a valid, shortest-form sequence is shown as the character
// of the same value (U+0080 to U+00FF for 0x80 to 0xFF).  An empty text
// makes no console call.  The console's status is ignored.
void console_write_text(const char* text);

// ConOut's OutputString of a NUL-terminated UTF-16 text; its status.
EFI_STATUS console_write_utf16(const CHAR16* text);

#endif
