// The stub's bounded formatter: see format.h for the contract.
//
// Every output byte goes through one rule: it is stored at the output index
// when the index is below the buffer size, and the index grows in any case.
// Runs of padding are counted in one step, so a huge width costs no more
// time than the buffer it fills.
#include "format.h"

#include "string_routines.h"

namespace {

// Lower-case digits are these OR 0x20, which leaves '0' to '9' as they are.
constexpr char hex_digits_upper[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// The output index never passes this, so the result stays a positive int32.
constexpr uint32_t index_limit = 0x7FFFFFFF;

// Without a precision a string is read to its terminator.
constexpr uint32_t no_limit = 0x7FFFFFFF;

struct output {
  char* buffer;
  uint32_t size;
  uint32_t index;  // bytes of output so far, stored or not
};

uint32_t saturating_add(uint32_t a, uint32_t b) {
  return b > index_limit - a ? index_limit : a + b;
}

void put_byte(output& out, char c) {
  // (The size is never above index_limit; the second test tells the
  // compiler so.)
  if (out.index < out.size && out.index < index_limit) out.buffer[out.index] = c;
  out.index = saturating_add(out.index, 1);
}

void put_run(output& out, char c, uint32_t count) {
  if (out.index < out.size) {
    const uint32_t room = out.size - out.index;
    const uint32_t stored = count < room ? count : room;
    for (uint32_t i = 0; i < stored; ++i) out.buffer[out.index + i] = c;
  }
  out.index = saturating_add(out.index, count);
}

// A character of `length` UTF-8 bytes.  One of several bytes is stored only
// whole and with room for the NUL behind it; when it does not fit, a 0 is
// left where it would have begun, so the stored text never ends in a piece
// of a character.
void put_utf8_character(output& out, const char* bytes, uint32_t length) {
  if (length == 1) {
    put_byte(out, bytes[0]);
    return;
  }
  if (out.index < out.size) out.buffer[out.index] = 0;
  if (out.index + length < out.size) {
    for (uint32_t i = 0; i < length; ++i) out.buffer[out.index + i] = bytes[i];
  }
  out.index = saturating_add(out.index, length);
}

enum class length_modifier { none, hh, h, l, ll };

struct conversion_spec {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool zero = false;   // '0'
  bool alt = false;    // '#'
  uint32_t width = 0;
  int32_t precision = -1;  // negative: none
  length_modifier length = length_modifier::none;
};

uint32_t padding(uint32_t width, uint32_t used) { return width > used ? width - used : 0; }

// 64-bit decimal with 32-bit multiplications only: the value is taken as
// four 16-bit pieces a0..a3 of weights 2^0, 2^16, 2^32, 2^48, and each
// weight is spelt in base 10^4:
//   2^16 =                          6·10^4 + 5536
//   2^32 =              42·10^8 + 9496·10^4 + 7296
//   2^48 = 281·10^12 + 4749·10^8 + 7671·10^4 +  656
// so each group of four digits is a sum of small products plus the carry
// from the group below.  The largest sum (group 1) is 1,125,520,955, within
// the range where write_low_4_digits divides exactly.  Writes 20 digits
// before `end` and returns the first one that is not a leading zero; the
// value must not be 0.
char* decimal_digits(char* end, uint64_t value) {
  const uint32_t a0 = static_cast<uint32_t>(value) & 0xFFFF;
  const uint32_t a1 = static_cast<uint32_t>(value >> 16) & 0xFFFF;
  const uint32_t a2 = static_cast<uint32_t>(value >> 32) & 0xFFFF;
  const uint32_t a3 = static_cast<uint32_t>(value >> 48);
  char* p = end;
  uint32_t carry = write_low_4_digits(p, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  p -= 4;
  carry = write_low_4_digits(p, 6 * a1 + 9496 * a2 + 7671 * a3 + carry);
  p -= 4;
  carry = write_low_4_digits(p, 42 * a2 + 4749 * a3 + carry);
  p -= 4;
  carry = write_low_4_digits(p, 281 * a3 + carry);
  p -= 4;
  p = write_4_decimal_digits(p, carry) - 4;  // at most 1844
  while (*p == '0') ++p;
  return p;
}

// d i o p u x X.  `magnitude` is the value without its sign; `sign` is '-',
// '+', ' ' or 0.
void put_number(output& out, const conversion_spec& spec, char conversion, uint64_t magnitude,
                char sign) {
  char digits[22];  // a 64-bit value in octal
  char* const end = digits + sizeof digits;
  char* start = end;
  if (magnitude != 0) {
    if (conversion == 'd' || conversion == 'i' || conversion == 'u') {
      start = decimal_digits(end, magnitude);
    } else {
      // Octal digits are the first eight of the table, which the OR leaves
      // as they are.
      const uint32_t bits = conversion == 'o' ? 3 : 4;
      const uint32_t digit_mask = (1u << bits) - 1;
      const char lower = conversion == 'X' ? 0 : 0x20;
      for (; magnitude != 0; magnitude >>= bits) *--start = hex_digits_upper[magnitude & digit_mask] | lower;
    }
  }
  const uint32_t digit_count = static_cast<uint32_t>(end - start);

  // The digit field: leading zeros up to the precision, then the digits.
  const uint32_t precision = spec.precision >= 0 ? static_cast<uint32_t>(spec.precision)
                             : conversion == 'p' ? 8
                                                 : 1;
  uint32_t field = precision > digit_count ? precision : digit_count;
  uint32_t prefix = 0;  // "0x" or "0X"
  if (spec.alt) {
    if (conversion == 'o') {
      if (field == digit_count) ++field;  // one leading zero, unless there is one
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      if (field > 0) prefix = 2;  // also for the value 0
    }
  }
  const uint32_t before_field = (sign != 0 ? 1 : 0) + prefix;
  if (spec.zero && padding(spec.width, before_field) > field) field = spec.width - before_field;

  const uint32_t pad = padding(spec.width, before_field + field);
  if (!spec.left) put_run(out, ' ', pad);
  if (sign != 0) put_byte(out, sign);
  if (prefix != 0) {
    put_byte(out, '0');
    put_byte(out, conversion == 'X' ? 'X' : 'x');
  }
  put_run(out, '0', field - digit_count);
  for (const char* p = start; p != end; ++p) put_byte(out, *p);
  if (spec.left) put_run(out, ' ', pad);
}

// `length` bytes of `text`, padded to the width.
void put_padded(output& out, const conversion_spec& spec, const char* text, uint32_t length) {
  const uint32_t pad = padding(spec.width, length);
  if (!spec.left) put_run(out, ' ', pad);
  for (uint32_t i = 0; i < length; ++i) put_byte(out, text[i]);
  if (spec.left) put_run(out, ' ', pad);
}

void put_narrow_string(output& out, const conversion_spec& spec, const char* text) {
  if (text == nullptr) text = spec.precision >= 0 && spec.precision <= 5 ? "" : "(null)";
  const uint32_t limit = spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : no_limit;
  put_padded(out, spec, text, static_cast<uint32_t>(QUARN_STRING_ROUTINE(strnlen)(text, limit)));
}

bool is_high_surrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct wide_extent {
  uint32_t bytes;  // UTF-8 bytes of the characters taken
  uint32_t units;  // UTF-16 units they come from
};

// How much of `text` fits in `limit` UTF-8 bytes.  The limit is tested
// before each unit is read, and every unit adds at least one byte, so no
// unit at or past index `limit` is read: a string read up to a precision
// need not be terminated.
wide_extent measure_wide(const uint16_t* text, uint32_t limit) {
  uint32_t bytes = 0;
  uint32_t units = 0;
  while (bytes < limit) {
    const uint16_t unit = text[units];
    if (unit == 0) break;
    uint32_t length = 3;  // also a surrogate without its partner (U+FFFD)
    uint32_t taken = 1;
    if (unit <= 0x7F) {
      length = 1;
    } else if (unit <= 0x7FF) {
      length = 2;
    } else if (is_high_surrogate(unit)) {
      // Stops even where a lone surrogate's replacement would still fit.
      if (bytes + 3 >= limit) break;
      if (is_low_surrogate(text[units + 1])) {
        length = 4;
        taken = 2;
      }
    }
    if (bytes + length > limit) break;
    bytes += length;
    units += taken;
  }
  return {bytes, units};
}

// %ls, and %lc as a one-unit string: the UTF-8 of the first `units` units.
void put_wide_string(output& out, const conversion_spec& spec, const uint16_t* text,
                     uint32_t limit) {
  const wide_extent extent = measure_wide(text, limit);
  const uint32_t pad = padding(spec.width, extent.bytes);
  if (!spec.left) put_run(out, ' ', pad);
  for (uint32_t i = 0; i < extent.units; ++i) {
    uint32_t code_point = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < extent.units && is_low_surrogate(text[i + 1])) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
      code_point = 0xFFFD;
    }
    // The lead byte marks the length and carries the top bits; each byte
    // behind it carries six more.
    const uint32_t length = code_point <= 0x7F ? 1 : code_point <= 0x7FF ? 2 : code_point <= 0xFFFF ? 3 : 4;
    static constexpr uint8_t lead_marker[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    char bytes[4];
    for (uint32_t k = length - 1; k > 0; --k) {
      bytes[k] = static_cast<char>(0x80 | (code_point & 0x3F));
      code_point >>= 6;
    }
    bytes[0] = static_cast<char>(lead_marker[length] | code_point);
    put_utf8_character(out, bytes, length);
  }
  if (spec.left) put_run(out, ' ', pad);
}

// One conversion, with *cursor just past its '%'.  Returns false, with the
// cursor left anywhere, when the conversion character is not one of ours.
bool convert(output& out, const char** cursor, va_list* args) {
  conversion_spec spec;
  const char* f = *cursor;
  for (;; ++f) {
    if (*f == '-') {
      spec.left = true;
    } else if (*f == '+') {
      spec.plus = true;
    } else if (*f == ' ') {
      spec.space = true;
    } else if (*f == '0') {
      spec.zero = true;
    } else if (*f == '#') {
      spec.alt = true;
    } else {
      break;
    }
  }

  const int32_t width = read_width_or_star(&f, args);
  if (width < 0) {
    spec.left = true;
    spec.width = 0u - static_cast<uint32_t>(width);
  } else {
    spec.width = static_cast<uint32_t>(width);
  }
  if (spec.left) spec.zero = false;

  if (*f == '.') {
    ++f;
    const int32_t precision = read_width_or_star(&f, args);
    if (precision >= 0) {
      spec.precision = precision;
      spec.zero = false;
    }
  }

  if (*f == 'h') {
    ++f;
    spec.length = length_modifier::h;
    if (*f == 'h') {
      ++f;
      spec.length = length_modifier::hh;
    }
  } else if (*f == 'l') {
    ++f;
    spec.length = length_modifier::l;
    if (*f == 'l') {
      ++f;
      spec.length = length_modifier::ll;
    }
  }

  const char conversion = *f++;
  *cursor = f;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      const bool is_signed = conversion == 'd' || conversion == 'i';
      uint64_t value;
      if (spec.length == length_modifier::ll) {
        value = va_arg(*args, unsigned long long);
      } else {
        // Narrowed to the length given, sign-extended for d and i.
        const unsigned raw = va_arg(*args, unsigned);
        if (is_signed) {
          const int32_t narrowed = spec.length == length_modifier::hh  ? static_cast<int8_t>(raw)
                                   : spec.length == length_modifier::h ? static_cast<int16_t>(raw)
                                                                       : static_cast<int32_t>(raw);
          value = static_cast<uint64_t>(int64_t{narrowed});
        } else {
          value = spec.length == length_modifier::hh ? raw & 0xFF
                  : spec.length == length_modifier::h ? raw & 0xFFFF
                                                      : raw & 0xFFFFFFFF;
        }
      }
      // Negated as unsigned, so the most negative value keeps its magnitude.
      const bool negative = is_signed && static_cast<int64_t>(value) < 0;
      const uint64_t magnitude = negative ? 0 - value : value;
      const char sign = !is_signed ? 0 : negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
      put_number(out, spec, conversion, magnitude, sign);
      return true;
    }
    case 'p': {
      const auto address = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
      put_number(out, spec, conversion, static_cast<uint32_t>(address), 0);
      return true;
    }
    case 'c': {
      const int value = va_arg(*args, int);
      if (spec.length == length_modifier::l) {
        // The precision does not act on %lc.
        const uint16_t text[2] = {static_cast<uint16_t>(value), 0};
        put_wide_string(out, spec, text, no_limit);
      } else {
        const char c = static_cast<char>(value);
        put_padded(out, spec, &c, 1);
      }
      return true;
    }
    case 's': {
      if (spec.length == length_modifier::l) {
        const uint16_t* text = va_arg(*args, const uint16_t*);
        if (text == nullptr) {
          put_narrow_string(out, spec, nullptr);
        } else {
          put_wide_string(out, spec, text,
                          spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : no_limit);
        }
      } else {
        put_narrow_string(out, spec, va_arg(*args, const char*));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

int32_t read_width_or_star(const char** cursor, va_list* args) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    return va_arg(*args, int);
  }
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  *cursor = p;
  return static_cast<int32_t>(value);
}

// value / 10000 as (value × 0x346DC5D7) >> 43: 0x346DC5D7 is 2^43 / 10000
// rounded up, close enough to be exact below 1,128,869,999.
uint32_t write_low_4_digits(char* end, uint32_t value) {
  const uint32_t quotient = static_cast<uint32_t>((uint64_t{value} * 0x346DC5D7u) >> 32) >> 11;
  write_4_decimal_digits(end, value - quotient * 10000);
  return quotient;
}

// value / 10 as (value × 0xCCD) >> 15, exact up to 9999.
char* write_4_decimal_digits(char* end, uint32_t value) {
  char* p = end;
  for (int i = 0; i < 3; ++i) {
    const uint32_t quotient = (value * 0xCCD) >> 15;
    *--p = static_cast<char>('0' + (value - quotient * 10));
    value = quotient;
  }
  *--p = static_cast<char>('0' + value);
  return end;
}

int32_t format_bounded_va(char* buffer, uint32_t size, const char* format, va_list args) {
  // No object is larger than the output index can count.
  if (size > index_limit) size = index_limit;
  output out{buffer, size, 0};
  // A copy of our own, so that the conversions can take its address.
  va_list ap;
  va_copy(ap, args);
  const char* f = format;
  while (*f != 0) {
    const char c = *f++;
    if (c != '%') {
      put_byte(out, c);
    } else if (*f == '%') {
      put_byte(out, '%');
      ++f;
    } else if (!convert(out, &f, &ap)) {
      break;  // not a conversion of ours: the output ends here
    }
  }
  va_end(ap);
  if (size != 0) buffer[out.index < size - 1 ? out.index : size - 1] = 0;
  return static_cast<int32_t>(out.index);
}

int32_t format_bounded(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t length = format_bounded_va(buffer, size, format, args);
  va_end(args);
  return length;
}
