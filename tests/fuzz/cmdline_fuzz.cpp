// Feeds arbitrary bytes to the command-line conversion as the loaded image's
// LoadOptions, with LoadOptionsSize the number of bytes (odd sizes too).
// The bytes lie in a heap block of exactly that size, so AddressSanitizer
// reports any unit read past LoadOptionsSize.
//
// The command line must be NUL-terminated UTF-8 of at most 1023 bytes with
// the size it reports, and a prefix of the whole text converted: all of it
// (less a trailing lone high surrogate), or, after the "too long" message
// naming the cut length, the part in front of a blank outside quotes (less
// a lone high surrogate right in front of that blank).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cmdline.h"
#include "fake_firmware.h"
#include "fuzz_support.h"
#include "stub.h"

namespace {

// A run allocates at most one block of 1024 bytes.
fake::Firmware& fresh_firmware() { return fuzz_support::fresh_firmware(4096); }

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The whole text up to the first LF or NUL unit in UTF-8, a surrogate
// without its partner as U+FFFD, except a high surrogate as the very last
// unit, which is left out.
std::string convert_all(const uint8_t* bytes, size_t size) {
  std::string out;
  const size_t count = size / 2;
  auto unit = [&](size_t i) { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = unit(i);
    if (u == '\n' || u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == count) break;
      const uint16_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800u) << 10) + (next - 0xDC00u));
        ++i;
        continue;
      }
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

bool is_blank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// Well-formed UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    size_t length = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t v = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      v = v << 6 | (c & 0x3F);
    }
    if ((length == 3 && v < 0x800) || (length == 4 && (v < 0x10000 || v > 0x10FFFF))) return false;
    if (v >= 0xD800 && v <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  fake::Firmware* const fw = &fresh_firmware();
  stub_log_level = 7;

  uint8_t* options = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(options, data, size);
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = options;
  image.LoadOptionsSize = static_cast<UINT32>(size);

  int32_t cmdline_size = -1;
  char* cmdline = load_options_to_cmdline(&image, &cmdline_size);
  REQUIRE(cmdline != nullptr);
  const auto block = fw->pool_blocks().find(reinterpret_cast<uintptr_t>(cmdline));
  REQUIRE(block != fw->pool_blocks().end());
  REQUIRE(block->second.size <= 1024);
  REQUIRE(cmdline_size >= 1 && static_cast<UINTN>(cmdline_size) <= block->second.size);
  REQUIRE(strlen(cmdline) == static_cast<size_t>(cmdline_size - 1));

  const std::string line(cmdline, cmdline_size - 1);
  const std::string whole = convert_all(data, size);
  REQUIRE(is_utf8(line));
  REQUIRE(whole.compare(0, line.size(), line) == 0);

  const std::string console = fw->console_text();
  if (console.empty()) {
    // All of it, or all but a lone high surrogate at its end.
    REQUIRE(whole.size() <= 1023);
    REQUIRE(whole.size() == line.size() || whole.substr(line.size()) == "\xef\xbf\xbd");
  } else {
    // The message names the cut length.  The line is 3 bytes shorter when
    // a lone high surrogate stood right in front of the cut: the walk
    // counts it, the conversion leaves it out.
    auto message = [](size_t bytes) {
      return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(bytes) + " bytes\r\n";
    };
    size_t cut = line.size();
    if (console != message(cut)) {
      cut = line.size() + 3;
      REQUIRE(console == message(cut));
      REQUIRE(whole.compare(line.size(), 3, "\xef\xbf\xbd") == 0);
    }
    REQUIRE(whole.size() >= 1024);
    if (cut > 0) {
      size_t quotes = 0;
      for (size_t i = 0; i < cut; ++i) quotes += whole[i] == '"';
      REQUIRE(is_blank(whole[cut]));
      REQUIRE(quotes % 2 == 0);
    }
  }

  fw->free_pool(cmdline);
  free(options);
  return 0;
}
