// The stub's own options on the kernel command line, and the text routines
// the stub reads them with.
#include "options.h"

#include "memory.h"
#include "stub.h"

// Option state.
uint8_t opt_noinitrd = 0;
uint8_t opt_novamap = 0;
uint8_t opt_disable_early_pci_dma = 0;
graphics_mode_request_t graphics_mode_request = {};

// One set of class bits per 8-bit character, read as ISO 8859-1.
const uint8_t char_class_table[256] = {
    // 0x00: controls; tab, LF, VT, FF and CR are also white space.
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
    0x08, 0x28, 0x28, 0x28, 0x28, 0x28, 0x08, 0x08,
    // 0x10: controls.
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
    // 0x20: space, then punctuation.
    0xa0, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    // 0x30: digits, then punctuation.
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x04, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    // 0x40: '@', A-F (upper case, hex letters), G-O.
    0x10, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    // 0x50: P-Z, then punctuation.
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x10, 0x10, 0x10, 0x10, 0x10,
    // 0x60: '`', a-f (lower case, hex letters), g-o.
    0x10, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    // 0x70: p-z, punctuation, DEL.
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x10, 0x10, 0x10, 0x10, 0x08,
    // 0x80, 0x90: no class.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0: no-break space, then punctuation.
    0xa0, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    // 0xB0: punctuation.
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    // 0xC0: upper-case letters.
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    // 0xD0: upper-case letters, the multiplication sign, sharp s.
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02,
    // 0xE0: lower-case letters.
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    // 0xF0: lower-case letters and the division sign.
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x10,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
};

namespace {

// Only the first bytes of a command line this long are looked at.
constexpr size_t max_cmdline_bytes = 1023;

bool has_class(char c, uint8_t mask) {
  return (char_class_table[static_cast<uint8_t>(c)] & mask) != 0;
}

bool is_white(char c) { return has_class(c, char_class_white); }

bool is_digit(char c) { return has_class(c, char_class_digit); }

// An item of a comma-separated list ends at ',' or at the end of the text.
bool ends_item(char c) { return c == ',' || c == '\0'; }

void apply_efi_list(const char* list) {
  opt_novamap = option_list_has(list, "novamap") ? 1 : 0;
  if (option_list_has(list, "disable_early_pci_dma")) opt_disable_early_pci_dma = 1;
  if (option_list_has(list, "no_disable_early_pci_dma")) opt_disable_early_pci_dma = 0;
  if (option_list_has(list, "debug")) stub_log_level = 10;
}

// Acts on one parameter; false for the bare "--" that ends the stub's
// options.
bool apply_param(const char* name, const char* value) {
  if (QUARN_STRING_ROUTINE(strcmp)(name, "--") == 0) return value != nullptr;
  if (QUARN_STRING_ROUTINE(strcmp)(name, "quiet") == 0) {
    stub_log_level = 4;
  } else if (QUARN_STRING_ROUTINE(strcmp)(name, "noinitrd") == 0) {
    opt_noinitrd = 1;
  } else if (QUARN_STRING_ROUTINE(strcmp)(name, "efi") == 0) {
    if (value != nullptr) apply_efi_list(value);
  } else if (QUARN_STRING_ROUTINE(strcmp)(name, "video") == 0) {
    static constexpr char efifb[] = "efifb:";
    constexpr size_t efifb_length = sizeof(efifb) - 1;
    if (value != nullptr && QUARN_STRING_ROUTINE(strncmp)(value, efifb, efifb_length) == 0) {
      parse_graphics_option(value + efifb_length);
    }
  }
  return true;
}

// A resolution item: WIDTHxHEIGHT, optionally followed by -rgb, -bgr or
// -DEPTH.  Writes the whole request only when the item has this form.
bool parse_resolution(const char* item) {
  if (!is_digit(item[0])) return false;
  const char* cursor = item;
  const uint32_t width = static_cast<uint32_t>(parse_unsigned(cursor, &cursor, 10));
  if (cursor[0] != 'x' || !is_digit(cursor[1])) return false;
  const uint32_t height = static_cast<uint32_t>(parse_unsigned(cursor + 1, &cursor, 10));
  int32_t pixel_format = -1;
  uint8_t depth = 0;
  if (cursor[0] == '-') {
    ++cursor;
    if (starts_with(cursor, "rgb")) {
      pixel_format = 0;
      cursor += 3;
    } else if (starts_with(cursor, "bgr")) {
      pixel_format = 1;
      cursor += 3;
    } else if (is_digit(cursor[0])) {
      depth = static_cast<uint8_t>(parse_unsigned(cursor, &cursor, 10));
    } else {
      return false;
    }
  }
  if (!ends_item(cursor[0])) return false;
  graphics_mode_request.kind = graphics_request_resolution;
  graphics_mode_request.mode_or_width = width;
  graphics_mode_request.height = height;
  graphics_mode_request.pixel_format = pixel_format;
  graphics_mode_request.depth = depth;
  return true;
}

bool parse_graphics_item(const char* item) {
  if (starts_with(item, "mode=")) {
    const char* end = nullptr;
    const uint64_t mode = parse_unsigned(item + 5, &end, 0);
    if (ends_item(*end)) {
      graphics_mode_request.kind = graphics_request_mode;
      graphics_mode_request.mode_or_width = static_cast<uint32_t>(mode);
      return true;
    }
  }
  if (parse_resolution(item)) return true;
  if (starts_with(item, "auto") && ends_item(item[4])) {
    graphics_mode_request.kind = graphics_request_auto;
    return true;
  }
  if (starts_with(item, "list") && ends_item(item[4])) {
    graphics_mode_request.kind = graphics_request_list;
    return true;
  }
  return false;
}

uint32_t digit_value(char c) {
  if (is_digit(c)) return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a') + 10;
}

bool is_0x(const char* text) { return text[0] == '0' && (text[1] | 0x20) == 'x'; }

}  // namespace

EFI_STATUS parse_stub_options(const char* cmdline) {
  if (cmdline == nullptr) return EFI_SUCCESS;

  const size_t length = QUARN_STRING_ROUTINE(strnlen)(cmdline, max_cmdline_bytes);
  void* pool = nullptr;
  const EFI_STATUS status = allocate_pool(EfiLoaderData, length + 1, &pool);
  if (status != EFI_SUCCESS) return status;
  char* copy = static_cast<char*>(pool);
  QUARN_STRING_ROUTINE(memcpy)(copy, cmdline, length);
  copy[length] = '\0';

  char* cursor = skip_white(copy);
  while (*cursor != '\0') {
    char* name = nullptr;
    char* value = nullptr;
    cursor = split_next_param(cursor, &name, &value);
    if (!apply_param(name, value)) break;
  }

  free_pool(copy);
  return EFI_SUCCESS;
}

char* split_next_param(char* text, char** name, char** value) {
  const bool quoted_param = text[0] == '"';
  char* const start = quoted_param ? text + 1 : text;
  bool quoted = quoted_param;

  // The scan stops at the NUL or at white space outside quotes.  The first
  // '=' after the first character splits name from value, quoted or not.
  size_t stop = 0;
  size_t split = 0;
  for (; start[stop] != '\0'; ++stop) {
    const char c = start[stop];
    if (is_white(c) && !quoted) break;
    if (c == '=' && split == 0 && stop > 0) {
      split = stop;
    } else if (c == '"') {
      quoted = !quoted;
    }
  }

  *name = start;
  *value = nullptr;
  if (split != 0) {
    start[split] = '\0';
    char* v = start + split + 1;
    if (*v == '"') {
      ++v;
      if (start[stop - 1] == '"') start[stop - 1] = '\0';
    }
    *value = v;
  }
  if (quoted_param && stop > 0 && start[stop - 1] == '"') start[stop - 1] = '\0';

  char* next = start + stop;
  if (*next != '\0') *next++ = '\0';
  return skip_white(next);
}

char* skip_white(const char* text) {
  while (is_white(*text)) ++text;
  return const_cast<char*>(text);
}

bool option_list_has(const char* list, const char* word) {
  const size_t length = QUARN_STRING_ROUTINE(strlen)(word);
  const char* element = list;
  for (;;) {
    // Equal over the word's length means the element holds at least that
    // many bytes, so element[length] is still inside the list.
    if (QUARN_STRING_ROUTINE(strncmp)(element, word, length) == 0 && ends_item(element[length])) return true;
    element = QUARN_STRING_ROUTINE(strchr)(element, ',');
    if (element == nullptr) return false;
    ++element;
  }
}

void parse_graphics_option(const char* text) {
  const char* item = text;
  for (;;) {
    parse_graphics_item(item);
    item = QUARN_STRING_ROUTINE(strchr)(item, ',');
    if (item == nullptr) return;
    ++item;
  }
}

bool starts_with(const char* text, const char* prefix) {
  return QUARN_STRING_ROUTINE(strncmp)(text, prefix, QUARN_STRING_ROUTINE(strlen)(prefix)) == 0;
}

uint64_t parse_unsigned(const char* text, const char** end, uint32_t base) {
  const char* cursor = text;
  if (base == 0) {
    if (is_0x(cursor) && has_class(cursor[2], char_class_digit | char_class_hex_letter)) {
      base = 16;
      cursor += 2;
    } else if (cursor[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && is_0x(cursor)) {
    cursor += 2;
  }

  uint64_t value = 0;
  while (has_class(*cursor, char_class_digit | char_class_hex_letter)) {
    const uint32_t digit = digit_value(*cursor);
    if (digit >= base) break;
    value = value * base + digit;
    ++cursor;
  }
  if (end != nullptr) *end = cursor;
  return value;
}

int32_t parse_signed(const char* text, const char** end, uint32_t base) {
  if (text[0] == '-') {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_unsigned(text + 1, end, base)));
  }
  return static_cast<int32_t>(static_cast<uint32_t>(parse_unsigned(text, end, base)));
}

int parse_int_item(const char** cursor, int32_t* value) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return int_item_none;
  const char* digits = *cursor;
  const bool negative = digits[0] == '-';
  if (negative) ++digits;
  const char* end = nullptr;
  uint32_t magnitude = static_cast<uint32_t>(parse_unsigned(digits, &end, 0));
  if (negative) magnitude = 0u - magnitude;
  if (value != nullptr) *value = static_cast<int32_t>(magnitude);
  if (end == digits) return int_item_none;

  *cursor = end;
  if (*end == ',') {
    ++*cursor;
    return int_item_comma;
  }
  if (*end == '-') return int_item_range;
  return int_item_last;
}

const char* parse_int_list(const char* text, uint32_t count, int32_t* values) {
  // With count 0 there is no element 0: the list is only walked.
  const bool store = count > 0;
  const uint32_t room = store ? count - 1 : 0;
  uint32_t read = 0;
  const char* cursor = text;

  while (!store || read < room) {
    int32_t item = 0;
    const int result = parse_int_item(&cursor, &item);
    if (result == int_item_none) break;
    if (result != int_item_range) {
      if (store) values[1 + read++] = item;
      if (result == int_item_last) break;
      continue;
    }
    // A range a-b: a, a + 1, ..., b - 1 are taken here and b is read as the
    // next item.  With no number behind the '-' a stands alone and that next
    // read ends the list; b below a ends the list before a is counted.
    const char* const after_dash = cursor + 1;
    const char* peek = after_dash;
    int32_t last = 0;
    int64_t stop = static_cast<int64_t>(item) + 1;
    if (parse_int_item(&peek, &last) != int_item_none) {
      if (last < item) break;
      stop = last;
    }
    if (store) {
      for (int64_t v = item; v < stop && read < room; ++v) values[1 + read++] = static_cast<int32_t>(v);
    }
    cursor = after_dash;
  }
  if (store) values[0] = static_cast<int32_t>(read);
  return cursor;
}

uint64_t parse_size_with_suffix(const char* text, const char** end) {
  const char* cursor = text;
  uint64_t value = parse_unsigned(cursor, &cursor, 0);
  unsigned shift = 0;
  switch (*cursor | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: break;
  }
  if (shift != 0) {
    value <<= shift;
    ++cursor;
  }
  if (end != nullptr) *end = cursor;
  return value;
}

extern "C" int QUARN_STRING_ROUTINE(strncmp)(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t ca = static_cast<uint8_t>(a[i]);
    const uint8_t cb = static_cast<uint8_t>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;
  }
  return 0;
}

extern "C" char* QUARN_STRING_ROUTINE(strstr)(const char* haystack, const char* needle) {
  const size_t needle_length = QUARN_STRING_ROUTINE(strlen)(needle);
  const size_t haystack_length = QUARN_STRING_ROUTINE(strlen)(haystack);
  for (size_t at = 0; at + needle_length <= haystack_length; ++at) {
    if (QUARN_STRING_ROUTINE(memcmp)(haystack + at, needle, needle_length) == 0) return const_cast<char*>(haystack + at);
  }
  return nullptr;
}
