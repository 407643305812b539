// Feeds the bounded formatter format strings and typed arguments taken from
// the fuzzer's bytes.  The format is walked here the way the formatter walks
// it, so each conversion gets an argument of the type it reads and the call
// is well-defined.  The output buffer, the format and every string argument
// are exact-size heap blocks, so AddressSanitizer reports any byte stored or
// read past them; a string read up to a precision gets no terminator when
// the precision ends inside it.
//
// Checks: the result is the same for every buffer size (0 with no buffer,
// the size from the input, and exactly the whole text), the whole text is
// NUL-terminated at the result, and the cut output is a prefix of the whole
// one, where it may end early only at a UTF-8 character of several bytes
// that did not fit (a 0 where it began, the bytes after it left alone).  In
// ASCII mode the format, the 8-bit strings and the %c bytes are cut to 7
// bits, so every byte above 0x7F comes from a UTF-16 conversion, and the
// stored text must not end inside a character.
//
// Input: two bytes of buffer size (little-endian, low 10 bits) with the
// ASCII mode in bit 15, one byte of format length, the format, then the
// argument pool, read in the order the conversions take their arguments: an
// int or a width/precision '*' takes 4 bytes, %lld etc. 8, %p 4, and a
// string a length byte (0xFF: NULL) and its bytes or UTF-16 units.  A pool
// that runs out reads as zeros.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format.h"

namespace {

constexpr int max_arguments = 4;

enum class kind : uint8_t { int32, int64, pointer, wide };

struct argument {
  kind type;
  int int32;
  long long int64;
  const void* pointer;  // %s strings are passed as void*, which %s may read as const char*
  const uint16_t* wide;
};

class pool {
 public:
  pool(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Heap blocks that the strings point into; freed with the input.
struct string_store {
  std::vector<std::unique_ptr<char[]>> narrow;
  std::vector<std::unique_ptr<uint16_t[]>> wide;
};

// A string argument of `length` elements from the pool.  Under a precision
// that ends inside it (the precision counts bytes, and each element makes at
// least one) the block holds only `precision` elements and no terminator.
template <typename Element>
Element* make_string(pool& bytes, uint32_t length, int32_t precision, bool ascii,
                     std::vector<std::unique_ptr<Element[]>>& store) {
  const bool unterminated = precision >= 0 && static_cast<uint32_t>(precision) <= length;
  const uint32_t count = unterminated ? static_cast<uint32_t>(precision) : length + 1;
  std::unique_ptr<Element[]> block(new Element[count == 0 ? 1 : count]);
  for (uint32_t i = 0; i < length; ++i) {
    Element e = bytes.byte();
    if constexpr (sizeof(Element) == 2) {
      e = static_cast<Element>(e | bytes.byte() << 8);
    } else if (ascii) {
      e &= 0x7F;
    }
    if (i < count) block[i] = e;
  }
  if (!unterminated) block[length] = 0;
  Element* result = block.get();
  store.push_back(std::move(block));
  return result;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks the format as the formatter does, drawing the arguments it will
// read.  Returns where the format must end so that it takes no more than
// max_arguments of them.
size_t draw_arguments(const char* format, size_t length, pool& bytes, bool ascii,
                      string_store& strings, std::vector<argument>& arguments) {
  size_t i = 0;
  while (i < length) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i < length && format[i] == '%') {
      ++i;
      continue;
    }
    size_t needed = 0;  // arguments this conversion takes
    std::vector<argument> taken;
    while (i < length && std::strchr("-+ 0#", format[i]) != nullptr) ++i;
    auto width_or_star = [&](int32_t* value) {
      if (i < length && format[i] == '*') {
        ++i;
        *value = static_cast<int32_t>(bytes.word());
        taken.push_back({kind::int32, *value, 0, nullptr, nullptr});
        ++needed;
        return;
      }
      uint32_t digits = 0;
      for (; i < length && is_digit(format[i]); ++i) digits = digits * 10 + (format[i] - '0');
      *value = static_cast<int32_t>(digits);
    };
    int32_t width = 0;
    width_or_star(&width);
    int32_t precision = -1;
    if (i < length && format[i] == '.') {
      ++i;
      width_or_star(&precision);
      if (precision < 0) precision = -1;
    }
    bool l = false;
    bool ll = false;
    if (i < length && (format[i] == 'h' || format[i] == 'l')) {
      const char letter = format[i++];
      l = letter == 'l';
      if (i < length && format[i] == letter) {
        ++i;
        ll = l;
        l = false;
      }
    }
    if (i >= length) return length;  // the conversion character is the NUL
    const char conversion = format[i++];
    argument value{kind::int32, 0, 0, nullptr, nullptr};
    switch (conversion) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        if (ll) {
          value.type = kind::int64;
          value.int64 = static_cast<long long>(uint64_t{bytes.word()} | uint64_t{bytes.word()} << 32);
        } else {
          value.int32 = static_cast<int>(bytes.word());
        }
        break;
      case 'c':
        value.int32 = static_cast<int>(bytes.word());
        if (ascii && !l) value.int32 &= 0x7F;
        break;
      case 'p':
        value.type = kind::pointer;
        value.pointer = reinterpret_cast<const void*>(uintptr_t{bytes.word()});
        break;
      case 's': {
        const uint8_t string_length = bytes.byte();
        if (l) {
          value.type = kind::wide;
          if (string_length != 0xFF) {
            value.wide = make_string<uint16_t>(bytes, string_length, precision, ascii, strings.wide);
          }
        } else {
          value.type = kind::pointer;
          if (string_length != 0xFF) {
            value.pointer = make_string<char>(bytes, string_length, precision, ascii, strings.narrow);
          }
        }
        break;
      }
      default:
        return length;  // the formatter stops here and reads nothing more
    }
    taken.push_back(value);
    ++needed;
    if (arguments.size() + needed > max_arguments) return start;
    arguments.insert(arguments.end(), taken.begin(), taken.end());
  }
  return length;
}

// Calls the formatter with the drawn arguments, each passed as its own type.
template <typename... Values>
int32_t call_formatter(char* buffer, uint32_t size, const char* format, const argument* next,
                       size_t left, Values... values) {
  if constexpr (sizeof...(Values) == max_arguments) {
    return format_bounded(buffer, size, format, values...);
  } else {
    if (left == 0) return format_bounded(buffer, size, format, values...);
    switch (next->type) {
      case kind::int32:
        return call_formatter(buffer, size, format, next + 1, left - 1, values..., next->int32);
      case kind::int64:
        return call_formatter(buffer, size, format, next + 1, left - 1, values..., next->int64);
      case kind::pointer:
        return call_formatter(buffer, size, format, next + 1, left - 1, values..., next->pointer);
      case kind::wide:
        return call_formatter(buffer, size, format, next + 1, left - 1, values..., next->wide);
    }
    abort();
  }
}

bool is_lead_of_several(uint8_t byte) { return byte >= 0xC0; }
uint32_t utf8_length(uint8_t lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t buffer_size = (uint32_t{data[0]} | uint32_t{data[1]} << 8) & 0x3FF;
  const bool ascii = (data[1] & 0x80) != 0;
  size_t format_length = data[2];
  if (format_length > size - 3) format_length = size - 3;
  std::vector<char> raw_format(data + 3, data + 3 + format_length);
  pool bytes(data + 3 + format_length, size - 3 - format_length);
  if (ascii) {
    for (char& c : raw_format) c &= 0x7F;
  }
  // A NUL inside the format ends it there for the formatter too.
  format_length = static_cast<size_t>(std::find(raw_format.begin(), raw_format.end(), 0) - raw_format.begin());

  string_store strings;
  std::vector<argument> arguments;
  format_length = draw_arguments(raw_format.data(), format_length, bytes, ascii, strings, arguments);
  std::unique_ptr<char[]> format(new char[format_length + 1]);
  std::copy_n(raw_format.begin(), format_length, format.get());
  format[format_length] = 0;

  std::unique_ptr<char[]> cut(buffer_size != 0 ? new char[buffer_size] : nullptr);
  if (buffer_size != 0) std::memset(cut.get(), 0xAA, buffer_size);
  const int32_t length =
      call_formatter(cut.get(), buffer_size, format.get(), arguments.data(), arguments.size());
  if (length < 0) abort();
  if (call_formatter(nullptr, 0, format.get(), arguments.data(), arguments.size()) != length) abort();
  if (length > (1 << 20)) return 0;  // a huge width: the whole text is not worth building

  const uint32_t whole_size = static_cast<uint32_t>(length) + 1;
  std::unique_ptr<char[]> whole(new char[whole_size]);
  if (call_formatter(whole.get(), whole_size, format.get(), arguments.data(), arguments.size()) !=
      length) {
    abort();
  }
  if (whole[length] != 0) abort();

  if (buffer_size == 0) return 0;
  const uint32_t end = static_cast<uint32_t>(length) < buffer_size - 1 ? static_cast<uint32_t>(length)
                                                                       : buffer_size - 1;
  if (cut[end] != 0) abort();
  uint32_t same = 0;
  while (same < end && cut[same] == whole[same]) ++same;
  if (same < end) {
    // Only a character that did not fit may end the text early.
    const auto lead = static_cast<uint8_t>(whole[same]);
    if (cut[same] != 0 || !is_lead_of_several(lead)) abort();
    if (same + utf8_length(lead) < buffer_size) abort();
    for (uint32_t i = same + 1; i < end; ++i) {
      if (static_cast<uint8_t>(cut[i]) != 0xAA) abort();
    }
  }
  if (ascii) {
    // The text kept must end with a whole character.
    uint32_t continuation = 0;
    uint32_t j = same;
    while (j > 0 && (static_cast<uint8_t>(cut[j - 1]) & 0xC0) == 0x80) {
      --j;
      ++continuation;
    }
    if (continuation != 0) {
      if (j == 0) abort();
      const auto lead = static_cast<uint8_t>(cut[j - 1]);
      if (!is_lead_of_several(lead) || utf8_length(lead) != continuation + 1) abort();
    } else if (j > 0 && is_lead_of_several(static_cast<uint8_t>(cut[j - 1]))) {
      abort();
    }
  }
  return 0;
}
