// Console output of the stub and its leveled printer: see console.h.
#include "console.h"

#include <stdarg.h>

#include "format.h"
#include "stub.h"

int32_t stub_log_level = 7;

namespace {

// A console write carries at most 127 units and its 0: a piece is sent once
// more than 125 are held, and one character adds at most two (a CR and an
// LF, or a surrogate pair).
constexpr uint32_t console_buffer_units = 130;
constexpr uint32_t console_flush_after = 125;

constexpr uint32_t log_buffer_bytes = 256;

uint32_t leading_ones(uint8_t byte) {
  uint32_t count = 0;
  for (uint8_t mask = 0x80; mask != 0 && (byte & mask) != 0; mask >>= 1) ++count;
  return count;
}

// The UTF-8 sequence at `text`, when it is a valid one of two to four bytes:
// every byte after the lead a continuation byte (the NUL is none, so the
// text's end is never passed), a code point below 0x110000 that is not a
// surrogate, in its shortest form.  Returns its length (0 when invalid) and
// the code point in *value.
uint32_t decode_sequence(const uint8_t* text, uint32_t* value) {
  const uint32_t length = leading_ones(text[0]);
  if (length < 2 || length > 4) return 0;
  uint32_t v = text[0] & (0x7Fu >> length);
  for (uint32_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    v = v * 64 + (text[i] & 0x3F);
  }
  if (v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  const uint32_t shortest = 1 + (v >= 0x80) + (v >= 0x800) + (v >= 0x10000);
  if (length != shortest) return 0;
  *value = v;
  return length;
}

}  // namespace

EFI_STATUS console_write_utf16(const CHAR16* text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const con_out = firmware_system_table->ConOut;
  return con_out->OutputString(con_out, text);
}

void console_write_text(const char* text) {
  CHAR16 units[console_buffer_units];
  uint32_t held = 0;
  const auto* cursor = reinterpret_cast<const uint8_t*>(text);
  while (*cursor != 0) {
    const uint8_t byte = *cursor;
    if (byte == '\n') units[held++] = u'\r';
    uint32_t value;
    const uint32_t length = decode_sequence(cursor, &value);
    if (length == 0) {
      // ASCII, or a byte that starts no valid sequence: its own value.  The
      // bytes after a rejected lead are read again, each on its own.
      units[held++] = byte;
      ++cursor;
    } else if (value < 0x10000) {
      units[held++] = static_cast<CHAR16>(value);
      cursor += length;
    } else {
      units[held++] = static_cast<CHAR16>(0xD800 + ((value - 0x10000) >> 10));
      units[held++] = static_cast<CHAR16>(0xDC00 + (value & 0x3FF));
      cursor += length;
    }
    if (held > console_flush_after || *cursor == 0) {
      units[held] = 0;
      console_write_utf16(units);
      held = 0;
    }
  }
}

int32_t stub_log_printf(const char* format, ...) {
  const int32_t log_level = stub_log_level;
  const char* text_format = format;
  if (format[0] == '\x01') {
    const char marker = format[1];
    if (marker >= '0' && marker <= '7') {
      if (marker - '0' >= log_level) return 0;
      console_write_text("EFI stub: ");
      text_format = format + 2;
    } else if (marker == 'c') {
      text_format = format + 2;
    }
  }

  char buffer[log_buffer_bytes];
  va_list args;
  va_start(args, format);
  const int32_t length = format_bounded_va(buffer, sizeof buffer, text_format, args);
  va_end(args);
  console_write_text(buffer);
  if (length > static_cast<int32_t>(sizeof buffer) - 1) {
    console_write_text("[Message truncated]\n");
    return -1;
  }
  return length;
}
