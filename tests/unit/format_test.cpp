// The stub's bounded formatter.  Where its rules and C's agree, it is checked
// against the host's snprintf over one table of format strings, at every
// buffer size from 0 to one past the whole text; the rules of its own (32-bit
// l and %p, 0x0 for %#x of 0, UTF-16 strings, the output ending at a
// conversion it does not know) have a table with the expected bytes.  Our
// output goes into exact-size heap buffers, so AddressSanitizer reports any
// byte stored past the size.
#include "format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint16_t* wide(const char16_t* text) { return reinterpret_cast<const uint16_t*>(text); }
void* address(uintptr_t value) { return reinterpret_cast<void*>(value); }

const char* const null_string = nullptr;
const uint16_t* const null_wide = nullptr;

// Formats with a buffer of exactly `size` bytes (none at all for 0) and
// returns the result and the bytes the buffer holds.
template <typename Call>
std::pair<int, std::string> format_exact(Call call, uint32_t size) {
  std::unique_ptr<char[]> buffer(size != 0 ? new char[size] : nullptr);
  if (size != 0) std::memset(buffer.get(), 0x55, size);
  const int result = call(buffer.get(), size);
  return {result, std::string(buffer.get(), size)};
}

struct HostRow {
  const char* format;
  const char* arguments;
  // Runs the row through our formatter or, with `host`, through snprintf.
  int (*call)(char* buffer, uint32_t size, bool host);
};

#define SAME_AS_HOST(format, ...)                                                           \
  HostRow {                                                                                 \
    format, #__VA_ARGS__, [](char* buffer, uint32_t size, bool host) -> int {               \
      return host ? std::snprintf(buffer, size, format __VA_OPT__(, ) __VA_ARGS__)          \
                  : format_bounded(buffer, size, format __VA_OPT__(, ) __VA_ARGS__);        \
    }                                                                                       \
  }

// Some rows use flags that C gives no meaning for that conversion (and the
// compiler says so), where the host's formatter and ours both ignore them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
const HostRow host_rows[] = {
    SAME_AS_HOST("0123456789"),
    SAME_AS_HOST("100%% sure, %%"),
    SAME_AS_HOST("bytes \x80\xff\xc3\xa9 pass through"),
    // Width, flags and sign.
    SAME_AS_HOST("%5d|%-5d|%05d", 42, 42, -42),
    SAME_AS_HOST("%+d|% d|%+d|% d|%+ d", 7, 7, 0, 0, 5),
    SAME_AS_HOST("%+5d|%-+6d|% 05d|%+.3d|%+05d", 3, 3, 3, 3, -3),
    SAME_AS_HOST("%+u|% x|%+x", 5u, 255u, 5u),
    SAME_AS_HOST("%d|%i|%u|%d", INT_MIN, -1, UINT_MAX, INT_MAX),
    SAME_AS_HOST("%20d|%-20d|", INT_MIN, INT_MIN),
    SAME_AS_HOST("%08.3d|%-05d|%0*d|", 5, 5, -4, 7),
    SAME_AS_HOST("%*d|%-*d|%.*d|%*.*d", 6, 5, -6, 5, 4, 3, 6, 3, 2),
    // Hexadecimal and octal, with the alternate forms.
    SAME_AS_HOST("%x|%X|%#x|%#X", 255u, 255u, 255u, 255u),
    SAME_AS_HOST("%#.4x|%#-8x|%#08X|%#05x", 31u, 255u, 255u, 1u),
    SAME_AS_HOST("%o|%#o|%#o|%#.3o|%#5o|%#o", 8u, 8u, 0u, 8u, 8u, 01234567u),
    // Precision 0 with the value 0.
    SAME_AS_HOST("[%.0d|%.0u|%.0hhu|%.0x|%#.0o|%#.0x|%5.0d]", 0, 0u, 0u, 0u, 0u, 0u, 0),
    SAME_AS_HOST("%.0hhu|%.0d", 24u, 1),
    // Lengths hh and h cut the int to 8 or 16 bits.
    SAME_AS_HOST("%hhd|%hd|%hhu|%hu|%hhx|%hX", 0x1FF, 0x18000, 0x1FFu, 0x18000u, 0x1234u, 0xABCDEFu),
    SAME_AS_HOST("%hhd|%hd|%hhi|%hi", 0x80, 0x7FFF, 0x7F, 0x8000),
    // ll takes 64 bits.
    SAME_AS_HOST("%lld|%lld", LLONG_MIN, LLONG_MAX),
    SAME_AS_HOST("%llu|%llo|%llx|%llX", 10000000000000000000ull, ULLONG_MAX, ULLONG_MAX, 0xABCDEF0123456789ull),
    SAME_AS_HOST("%#llx|%#llo|%+lld|%25lld", 1ull << 63, 1ull << 63, 1ll, -1234567890123ll),
    // 8-bit strings and characters.
    SAME_AS_HOST("%s|%.3s|%.0s|%.10s", "abcdef", "abcdef", "abcdef", "abcdef"),
    SAME_AS_HOST("%5s|%-5s|%5.1s|%05s|%.*s", "ab", "ab", "xyz", "abc", -1, "xyz"),
    SAME_AS_HOST("%c|%-3c|%3c|%c", 0, 'A', 'B', 0x141),
    SAME_AS_HOST("text %s with %d and %x in between %c%c", "words", -17, 0xBEEFu, 'o', 'k'),
};
#pragma GCC diagnostic pop

TEST(FormatTest, AgreesWithTheHostSnprintfAtEveryBufferSize) {
  for (const HostRow& row : host_rows) {
    SCOPED_TRACE(std::string(row.format) + " with " + row.arguments);
    char whole[512];
    const int length = row.call(whole, sizeof whole, true);
    ASSERT_GE(length, 0);
    ASSERT_LT(length, static_cast<int>(sizeof whole));
    for (uint32_t size = 0; size <= static_cast<uint32_t>(length) + 1; ++size) {
      SCOPED_TRACE("size " + std::to_string(size));
      std::string host(size, '\x55');
      EXPECT_EQ(row.call(host.data(), size, true), length);
      const auto ours = format_exact([&](char* b, uint32_t n) { return row.call(b, n, false); }, size);
      EXPECT_EQ(ours.first, length);
      EXPECT_EQ(testing::PrintToString(ours.second), testing::PrintToString(host));
    }
  }
}

// The decimal digits come from 32-bit products of 16-bit pieces; every
// piece's carry path is met by the powers of 2 and 10 and their neighbours.
TEST(FormatTest, DecimalDigitsAgreeWithTheHostOverThe64BitRange) {
  std::vector<uint64_t> values;
  for (int bit = 0; bit < 64; ++bit) values.push_back(uint64_t{1} << bit);
  for (uint64_t power = 1; power <= 10000000000000000000ull; power *= 10) {
    values.push_back(power);
    if (power > 10000000000000000000ull / 10) break;
  }
  const size_t edges = values.size();
  for (size_t i = 0; i < edges; ++i) {
    values.push_back(values[i] - 1);
    values.push_back(values[i] + 1);
  }
  values.push_back(ULLONG_MAX);
  values.push_back(0xFFFF0000FFFF0000ull);
  values.push_back(0x0000FFFF0000FFFFull);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    values.push_back(state >> (i % 64));
  }
  for (const uint64_t value64 : values) {
    const auto value = static_cast<unsigned long long>(value64);
    char host[64];
    char ours[64];
    const auto as_signed = static_cast<long long>(value);
    std::snprintf(host, sizeof host, "%llu %lld %llo %llx", value, as_signed, value, value);
    format_bounded(ours, sizeof ours, "%llu %lld %llo %llx", value, as_signed, value, value);
    ASSERT_STREQ(ours, host);
  }
}

struct OwnRow {
  const char* format;
  std::string expected;  // the whole output; the result is its length
  int (*call)(char* buffer, uint32_t size);
};

#define OURS(expected, format, ...)                                          \
  OwnRow {                                                                   \
    format, std::string(expected, sizeof(expected) - 1),                     \
        [](char* buffer, uint32_t size) -> int {                             \
          return format_bounded(buffer, size, format __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                    \
  }

const OwnRow own_rows[] = {
    // The alternate hexadecimal form keeps its prefix for the value 0.
    OURS("0x0", "%#x", 0u),
    OURS("0X0", "%#X", 0u),
    OURS("  0x0", "%#5x", 0u),
    OURS("0x000", "%#05x", 0u),
    OURS("", "%#.0x", 0u),
    // '#' does nothing for decimal, nor do '+' and ' ' for unsigned.
    OURS("5|5|5", "%#d|%#u|%+ u", 5, 5u, 5u),
    // l is 32 bits.
    OURS("4294967295|-1|ffffffff", "%lu|%ld|%lx", 0xFFFFFFFFu, int32_t{-1}, 0xFFFFFFFFu),
    // %p: 32 bits, at least 8 lower-case digits, 0x only with '#'.
    OURS("1234abcd", "%p", address(0x1234ABCD)),
    OURS("0x0000beef|0x00000000", "%#p|%#p", address(0xBEEF), address(0)),
    OURS("  00000001|000000000abc", "%10p|%012p", address(1), address(0xABC)),
    OURS("[]|[00012]|[00000001 ]", "[%.0p]|[%.5p]|[%-9llp]", address(0), address(0x12), address(1)),
    // NULL strings: "(null)" or, under a precision that would cut it, nothing.
    OURS("(null)||(null)|  (null)", "%s|%.5s|%.6s|%8s", null_string, null_string, null_string, null_string),
    OURS("(null)||(null)", "%ls|%.5ls|%.*ls", null_wide, null_wide, -1, null_wide),
    // %c: the low 8 bits as a byte, whatever the precision or '0'.
    OURS("A|  B|\xe9|x", "%.0c|%03c|%c|%llc", 'A', 'B', 0x1E9, 'x'),
    // %lc: one UTF-16 unit in UTF-8; the precision does not cut it.
    OURS("\xc3\xa9||\xef\xbf\xbd|A", "%lc|%lc|%lc|%lc", 0xE9, 0, 0xD800, 0x10041),
    OURS("A|\xc3\xa9|\xe2\x82\xac|  \xc3\xa9|   ", "%.0lc|%.1lc|%.2lc|%4lc|%3lc", 'A', 0xE9, 0x20AC, 0xE9, 0),
    // %ls: UTF-16 to UTF-8, one to four bytes per character.
    OURS("a\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "%ls",
         wide(u"a\u0080\u07ff\u0800\uffff\U00010000\U0010ffff")),
    OURS("\xf0\x9f\x98\x80", "%ls", wide(u"\U0001F600")),
    // A surrogate without its partner becomes U+FFFD.
    OURS("\xef\xbf\xbd" "A", "%ls", wide(u"\xd800" "A")),
    OURS("A\xef\xbf\xbd" "B", "%.5ls", wide(u"A\xd800" "B")),
    OURS("\xef\xbf\xbd\xef\xbf\xbd", "%ls", wide(u"\xdc00\xd800")),
    // The precision counts UTF-8 bytes and never cuts a character.
    OURS("\xc3\xa9|\xc3\xa9\xc3\xa9", "%.3ls|%.4ls", wide(u"\u00e9\u00e9\u00e9"), wide(u"\u00e9\u00e9\u00e9")),
    OURS("|\xf0\x9f\x98\x80", "%.3ls|%.4ls", wide(u"\U0001F600"), wide(u"\U0001F600")),
    // A high surrogate stops the text when 3 more bytes would reach the limit.
    OURS("AAA", "%.6ls", wide(u"AAA\xd800" "B")),
    OURS("AAA\xef\xbf\xbd" "B", "%.7ls", wide(u"AAA\xd800" "B")),
    // The width counts bytes.
    OURS(" \xc3\xa9|\xc3\xa9 |  \xe2\x82\xac", "%3ls|%-3ls|%5.3ls", wide(u"\u00e9"), wide(u"\u00e9"),
         wide(u"\u20ac\u20ac")),
    // Only l makes a string wide.
    OURS("ab|cd", "%lls|%hs", "ab", "cd"),
    // A conversion character outside the set ends the output; nothing after
    // it, arguments included, is looked at.
    OURS("abc", "abc%e def %s"),
    OURS("%", "%%%5%x"),
    OURS("", "%hls", "text"),
    OURS("ab", "ab%n %s"),
    OURS("x", "x%lhd"),
    OURS("x", "x%zu"),
    OURS("x", "x%jd"),
    OURS("7 ", "%d %Lf", 7),
    OURS("ab", "ab%"),
    OURS("ab", "ab%-08.3l"),
};

TEST(FormatTest, OwnRules) {
  for (const OwnRow& row : own_rows) {
    SCOPED_TRACE(row.format);
    const auto ours = format_exact(row.call, static_cast<uint32_t>(row.expected.size()) + 1);
    EXPECT_EQ(ours.first, static_cast<int>(row.expected.size()));
    EXPECT_EQ(testing::PrintToString(ours.second), testing::PrintToString(row.expected + '\0'));
  }
}

// The buffer holds the first size - 1 bytes and a NUL; a character of several
// bytes that does not fit leaves a 0 where it would begin and nothing of it
// behind, and the result counts it all.  0x55 marks bytes left alone.
TEST(FormatTest, BufferBoundKeepsCharactersWhole) {
  struct Case {
    const char* what;
    uint32_t size;
    int (*call)(char* buffer, uint32_t size);
    int result;
    std::string stored;
  };
  const auto digits = [](char* b, uint32_t n) { return format_bounded(b, n, "0123456789"); };
  const auto three = [](char* b, uint32_t n) { return format_bounded(b, n, "abc"); };
  const auto e_acute = [](char* b, uint32_t n) { return format_bounded(b, n, "%ls", wide(u"a\u00e9")); };
  const auto smile = [](char* b, uint32_t n) { return format_bounded(b, n, "%ls", wide(u"a\U0001F600")); };
  const Case cases[] = {
      {"digits, size 5", 5, digits, 10, std::string("0123\0", 5)},
      {"digits, size 10", 10, digits, 10, std::string("012345678\0", 10)},
      {"digits, exactly full", 11, digits, 10, std::string("0123456789\0", 11)},
      {"digits, size 0", 0, digits, 10, ""},
      {"three letters, size 1", 1, three, 3, std::string(1, '\0')},
      {"a é, size 3", 3, e_acute, 3, std::string("a\0\0", 3)},
      {"a é, size 4", 4, e_acute, 3, std::string("a\xc3\xa9\0", 4)},
      {"a U+1F600, size 2", 2, smile, 5, std::string("a\0", 2)},
      {"a U+1F600, size 5", 5, smile, 5, std::string("a\0\x55\x55\0", 5)},
      {"a U+1F600, size 6", 6, smile, 5, std::string("a\xf0\x9f\x98\x80\0", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ours = format_exact(c.call, c.size);
    EXPECT_EQ(ours.first, c.result);
    EXPECT_EQ(testing::PrintToString(ours.second), testing::PrintToString(c.stored));
  }
  // Size 0 stores nothing, so no buffer is needed at all.
  EXPECT_EQ(format_bounded(nullptr, 0, "%s %d %ls", "text", 12345, wide(u"\u00e9")), 13);
}

// The load options need not end in a 0 unit: "%.*ls" with a precision of
// as many bytes as there are units (no unit makes less than one byte) must
// read none past them.  Each array here is an exact-size heap block without
// a terminator.
TEST(FormatTest, WideStringReadUpToAPrecisionReadsNoUnitPastIt) {
  struct Case {
    std::u16string units;  // also the precision, in units
    std::string output;
  };
  const Case cases[] = {
      {u"", ""},
      {u"a", "a"},
      {u"abc", "abc"},
      {u"a\xd800", "a"},                           // the high surrogate's partner is not read
      {u"ab\xd800", "ab"},
      {u"\xd83d\xde00\xd83d\xde00", "\xf0\x9f\x98\x80"},  // 4 bytes: one pair
      {u"\u00e9\u00e9", "\xc3\xa9"},               // the second needs 2 more bytes than are left
      {u"\u20ac\u20ac\u20ac", "\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.output));
    const size_t count = c.units.size();
    std::unique_ptr<uint16_t[]> units(new uint16_t[count]);
    for (size_t i = 0; i < count; ++i) units[i] = c.units[i];
    char out[64];
    EXPECT_EQ(format_bounded(out, sizeof out, "%.*ls", static_cast<int>(count), units.get()),
              static_cast<int>(c.output.size()));
    EXPECT_EQ(std::string(out), c.output);
  }
}

// Widths are counted, not written, past the buffer: a huge width costs no
// time, and the length stops at 0x7FFFFFFF.
TEST(FormatTest, HugeWidthsAreCountedAndTheLengthSaturates) {
  char out[8];
  EXPECT_EQ(format_bounded(out, sizeof out, "%2147483646d", 1), 2147483646);
  EXPECT_EQ(std::string(out), "       ");
  EXPECT_EQ(format_bounded(out, sizeof out, "%*d|%2147483647s|x", INT_MIN, 1, "s"), 0x7FFFFFFF);
  EXPECT_EQ(std::string(out), "1      ");
  EXPECT_EQ(format_bounded(out, sizeof out, "%.2147483647d", 1), 0x7FFFFFFF);
  EXPECT_EQ(std::string(out), "0000000");
}

TEST(FormatTest, FourDigitHelpersAreExactOverTheirRanges) {
  char digits[5] = {};
  for (uint32_t value = 0; value <= 9999; ++value) {
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04u", value);
    EXPECT_EQ(write_4_decimal_digits(digits + 4, value), digits + 4);
    ASSERT_STREQ(digits, expected);
  }
  // Every group sum of a 64-bit value stays below 1,125,520,956.
  for (uint64_t value = 0; value < 1128869999; value += 9973) {
    const auto v = static_cast<uint32_t>(value);
    ASSERT_EQ(write_low_4_digits(digits + 4, v), v / 10000) << v;
    ASSERT_EQ(std::stoul(digits), v % 10000) << v;
  }
  for (const uint32_t v : {9999u, 10000u, 1125520955u, 1128869998u}) {
    EXPECT_EQ(write_low_4_digits(digits + 4, v), v / 10000) << v;
    EXPECT_EQ(std::stoul(digits), v % 10000) << v;
  }
}

}  // namespace
