// The stub's option parser and its text routines.  Texts that must not be
// read past are exact-size heap copies, so AddressSanitizer reports an
// over-read.
#include "options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_firmware.h"
#include "stub.h"

namespace {

// The text and its NUL on the heap, with nothing readable behind them.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
  // size() leaves out the terminating NUL, hence the + 1 for both the allocation and the copy. A
  // stack array or a std::string could have readable bytes after the text and hide an over-read.
  auto p = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(p.get(), text.c_str(), text.size() + 1);
  return p;
}

// Compares all 256 entries with a list of ranges. The values are bit sets: 'A' to 'F' differ from
// 'G' to 'Z' only by bit 0x40, and so do 'a' to 'f' from 'g' to 'z'. Bit 0x20 is set for 0x09 to
// 0x0d, 0x20 and 0xa0, the same bytes that count as blanks in the tests below.
TEST(CharClassTableTest, FollowsTheLatin1Classes) {
  struct Range {
    int first, last;
    uint8_t bits;
  };
  const Range ranges[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0},
      {0x21, 0x2f, 0x10}, {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41},
      {0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02},
      {0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00}, {0xa0, 0xa0, 0xa0},
      {0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
      {0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
  };
  int next = 0;
  for (const Range& r : ranges) {
    // Each range must begin where the one before ended, so a typing error in the list cannot leave
    // bytes unchecked. The check after the loop makes sure that the list runs up to 0xff.
    ASSERT_EQ(r.first, next) << "ranges must cover every byte once";
    for (int c = r.first; c <= r.last; ++c) EXPECT_EQ(char_class_table[c], r.bits) << "byte 0x" << std::hex << c;
    next = r.last + 1;
  }
  EXPECT_EQ(next, 256);
}

// The seven leading bytes are all blanks, 0xa0 among them, so the result is text + 7. The
// terminating NUL is no blank, which is what stops the walk in an empty text.
TEST(SkipWhiteTest, PassesOverEveryBlankAndStopsAtAnythingElse) {
  const char text[] = "\t\r \xa0\v\f\nq";
  EXPECT_EQ(skip_white(text), text + 7);
  const char empty[] = "";
  EXPECT_EQ(skip_white(empty), empty);
  // 0x85 (a control in Latin-1) and 0xC2 are no blanks.
  const char nel[] = "\x85 ";
  EXPECT_EQ(skip_white(nel), nel);
}

// Splits a whole text with split_next_param, as the option parser walks it.
std::vector<std::pair<std::string, std::optional<std::string>>> split_all(const std::string& text) {
  auto buffer = exact_copy(text);
  std::vector<std::pair<std::string, std::optional<std::string>>> params;
  // Leading blanks are passed over here, as split_next_param is called with the cursor on the
  // first character of a parameter. After each split the returned position must already be past
  // the blanks that follow. Otherwise trailing blanks would yield an extra, empty parameter.
  char* cursor = skip_white(buffer.get());
  while (*cursor != '\0') {
    char* name = nullptr;
    // Starts as a non-null junk pointer, so split_next_param has to store null itself for a
    // parameter without a value. Leaving the pointer alone would make the test read from address
    // 1.
    char* value = reinterpret_cast<char*>(1);
    char* next = split_next_param(cursor, &name, &value);
    // Each split has to move forward, or the loop would never end, and must not pass the
    // terminating NUL.
    EXPECT_GT(next, cursor);
    EXPECT_LE(next, buffer.get() + text.size());
    // Name and value point into the buffer, so they are copied into strings before it goes away.
    // The optional keeps "k", which has no value, apart from "k=", whose value is empty.
    params.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    cursor = next;
  }
  return params;
}

// The first '=' that is not the first character splits name from value, so "a=b=c" gives "a" and
// "b=c". In "\"a=b\"=c" the opening quote is dropped, the split still happens at the '=' inside
// the quotes, and the closing quote stays because it is not at the end. The literal "\xa0" "f" is
// written in two pieces since the f would otherwise be read as part of the hex escape.
TEST(SplitNextParamTest, CutsNamesAndValuesInPlace) {
  using Params = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const std::nullopt_t none = std::nullopt;
  struct Case {
    std::string text;
    Params params;
  };
  const Case cases[] = {
      {"a b", {{"a", none}, {"b", none}}},
      {"  x=1 \t\n  y  ", {{"x", "1"}, {"y", none}}},
      {"a\tb\vc\fd\re\xa0" "f", {{"a", none}, {"b", none}, {"c", none}, {"d", none}, {"e", none}, {"f", none}}},
      // 0xA0 separates even inside a UTF-8 sequence.
      {"x\xc2\xa0y", {{"x\xc2", none}, {"y", none}}},
      {"k=", {{"k", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      // An '=' at the first character is no split; the next one is.
      {"=a=b", {{"=a", "b"}}},
      {"=", {{"=", none}}},
      // Quotes around the whole parameter or around the value come off.
      {"\"quiet\"", {{"quiet", none}}},
      {"\"a b\" c", {{"a b", none}, {"c", none}}},
      {"k=\"v with blanks\" z", {{"k", "v with blanks"}, {"z", none}}},
      {"\"k=v w\"", {{"k", "v w"}}},
      {"efi=\"novamap,debug\"", {{"efi", "novamap,debug"}}},
      // Quotes inside a word keep their place but still hide blanks.
      {"a\"b c\"d e", {{"a\"b c\"d", none}, {"e", none}}},
      {"k=v\" w\" x", {{"k", "v\" w\""}, {"x", none}}},
      // Quotes do not hide the '='.
      {"\"a=b\"=c", {{"a", "b\"=c"}}},
      // Unpaired quotes: no later blank separates.
      {"a \"b c d", {{"a", none}, {"b c d", none}}},
      {"k=\"", {{"k", ""}}},
      {"\"", {{"", none}}},
      {"\"\" x", {{"", none}, {"x", none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(split_all(c.text), c.params);
  }
}

// An element must match from comma to comma. A plain substring search would find
// disable_early_pci_dma inside its no_ form and switch on the very thing the user turned off.
// Empty elements are harmless, and case matters.
TEST(OptionListHasTest, MatchesWholeElementsOnly) {
  struct Case {
    const char* list;
    const char* word;
    bool has;
  };
  const Case cases[] = {
      {"novamap", "novamap", true},
      {"debug,novamap", "novamap", true},
      {"novamap,debug", "novamap", true},
      {"a,,novamap,", "novamap", true},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
      {"novamapx", "novamap", false},
      {"nova", "novamap", false},
      {"novamap", "nova", false},
      {"", "novamap", false},
      {"Novamap", "novamap", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " has " + c.word);
    auto list = exact_copy(c.list);
    EXPECT_EQ(option_list_has(list.get(), c.word), c.has);
  }
}

// Stricter than the C standard, which promises only the sign: here the result is exactly -1, 0 or
// 1. Bytes compare as unsigned, so 0x80 is above 0x7f, although a signed char would order them the
// other way. A text that ends first is the smaller one, and a length of 0 compares nothing.
TEST(StringHelpersTest, StrncmpComparesUnsignedAndReturnsTheSignOnly) {
  struct Case {
    std::string a, b;
    size_t n;
    int result;
  };
  const Case cases[] = {
      {"\x80", "\x7f", 1, 1},
      {"\x7f", "\x80", 1, -1},
      {"a", "z", 1, -1},  // not the difference of the bytes
      {"z", "a", 1, 1},
      {"abcX", "abcY", 3, 0},
      {"abcX", "abcY", 4, -1},
      {"ab", "abc", 5, -1},
      {"abX", "abY", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(QUARN_STRING_ROUTINE(strncmp)(c.a.c_str(), c.b.c_str(), c.n), c.result);
  }
  // A shared NUL ends the comparison: nothing behind it is read.
  auto a = exact_copy("ab");
  auto b = exact_copy("ab");
  // Both buffers hold three bytes while the limit is 1000, so going on after the shared NUL would
  // read outside them.
  EXPECT_EQ(QUARN_STRING_ROUTINE(strncmp)(a.get(), b.get(), 1000), 0);
}

// An empty needle is found at offset 0, even in an empty haystack. For "ab" in "aaab" the search
// must start again one character later after a partial match, giving offset 2. A needle longer
// than the rest of the text must not cause a read behind its NUL.
TEST(StringHelpersTest, StrstrFindsTheFirstPlace) {
  struct Case {
    const char* haystack;
    const char* needle;
    int at;  // -1: not found
  };
  const Case cases[] = {
      {"abc", "", 0},        {"", "", 0},          {"", "a", -1},
      {"aaab", "ab", 2},     {"abab", "ab", 0},    {"abc", "c", 2},
      {"abc", "abcd", -1},   {"ab", "b\x80", -1},  {"root=x dtb=a.dtb", "dtb=", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
    auto haystack = exact_copy(c.haystack);
    auto needle = exact_copy(c.needle);
    char* found = QUARN_STRING_ROUTINE(strstr)(haystack.get(), needle.get());
    if (c.at < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, haystack.get() + c.at);
    }
  }
}

// The text may be shorter than the prefix: "mode" ends before the '=' and that counts as a
// mismatch.
TEST(StringHelpersTest, StartsWith) {
  EXPECT_TRUE(starts_with("mode=3", "mode="));
  EXPECT_TRUE(starts_with("anything", ""));
  EXPECT_TRUE(starts_with("", ""));
  EXPECT_FALSE(starts_with("mode", "mode="));
  EXPECT_FALSE(starts_with("Mode=3", "mode="));
}

// Base 0 picks the base from the text: 0x followed by a hex digit means 16, a leading 0 means 8,
// anything else 10. So "019" reads 01 in octal and stops at the 9, and "0xg" is just 0 with the
// end at the x. Signs and blanks are not accepted, in which case the value is 0 and the end is the
// start. Overflow wraps without any sign to the caller.
TEST(NumberParsingTest, ParseUnsigned) {
  struct Case {
    const char* text;
    uint32_t base;
    uint64_t value;
    int end;  // offset of the first character not used
  };
  const Case cases[] = {
      {"0x1f", 0, 31, 4},
      {"0X1F", 0, 31, 4},
      {"0x", 0, 0, 1},
      {"0xg", 0, 0, 1},
      {"019", 0, 1, 2},
      {"0", 0, 0, 1},
      {"", 0, 0, 0},
      {"123abc", 0, 123, 3},
      {"99999999999999999999", 0, 7766279631452241919ull, 20},  // modulo 2^64
      {"18446744073709551615", 10, UINT64_MAX, 20},
      {"ff", 16, 255, 2},
      {"0xff", 16, 255, 4},
      {"0x", 16, 0, 2},  // base 16 skips 0x without looking behind it
      {"0x1f", 10, 0, 1},
      {"777", 8, 511, 3},
      {"101", 2, 5, 3},
      {"-5", 0, 0, 0},
      {"+5", 0, 0, 0},
      {" 5", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    auto text = exact_copy(c.text);
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned(text.get(), &end, c.base), c.value);
    EXPECT_EQ(end, text.get() + c.end);
    // The end pointer is optional, and leaving it out must not change the value.
    EXPECT_EQ(parse_unsigned(text.get(), nullptr, c.base), c.value);
  }
}

// Takes one '-' and then reads an unsigned number, keeping its low 32 bits: 4294967295 becomes -1.
// In "--5" the first '-' is used and no digit follows, so the value is 0 and the end is offset 1.
// A '+' is not accepted at all.
TEST(NumberParsingTest, ParseSigned) {
  struct Case {
    const char* text;
    int32_t value;
    int end;
  };
  const Case cases[] = {
      {"42", 42, 2},           {"-42", -42, 3},         {"-0x10", -16, 5},
      {"4294967295", -1, 10},  {"-2147483648", INT32_MIN, 11},
      {"4294967338", 42, 10},  // the low 32 bits
      {"+5", 0, 0},            {"--5", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = exact_copy(c.text);
    const char* end = nullptr;
    EXPECT_EQ(parse_signed(text.get(), &end, 0), c.value);
    EXPECT_EQ(end, text.get() + c.end);
  }
}

// The result tells what follows the number. A comma is passed over, so after "5,6" the cursor is
// at the 6, but the '-' of a range is left for the caller, so after "5-6" it is still at the '-'.
// A text with no number leaves the cursor at its start, even for a lone '-'. An empty text keeps
// the old value, while other text without a number stores 0.
TEST(NumberParsingTest, ParseIntItem) {
  struct Case {
    const char* text;
    int result;
    int32_t value;
    int cursor;  // offset of the cursor afterwards
  };
  const Case cases[] = {
      {"5", int_item_last, 5, 1},
      {"5,6", int_item_comma, 5, 2},
      {"5-6", int_item_range, 5, 1},
      {"-5x", int_item_last, -5, 2},
      {"0x10,", int_item_comma, 16, 5},
      {"4294967295", int_item_last, -1, 10},
      {"", int_item_none, 1234, 0},  // the value is left alone
      {"x", int_item_none, 0, 0},
      {"-", int_item_none, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = exact_copy(c.text);
    const char* cursor = text.get();
    int32_t value = 1234;
    EXPECT_EQ(parse_int_item(&cursor, &value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(cursor, text.get() + c.cursor);
  }
  const char* none = nullptr;
  // A null text, a null cursor and a null value pointer are all allowed. With no place for the
  // value the cursor logic still works, so callers can count or skip items.
  EXPECT_EQ(parse_int_item(&none, nullptr), int_item_none);
  EXPECT_EQ(parse_int_item(nullptr, nullptr), int_item_none);
  const char* cursor = "7,";
  EXPECT_EQ(parse_int_item(&cursor, nullptr), int_item_comma);
}

// Element 0 receives how many numbers were stored, and the numbers follow, so count must include
// that slot. "1-3,7" expands to 4 numbers. A range that does not fit is cut: "1-100" with count 4
// keeps 1, 2 and 3 and stops at the 100, not behind it. A falling range ends the list at its '-'
// and its first number is dropped. With count 1 there is room for the total only, and nothing is
// read.
TEST(NumberParsingTest, ParseIntList) {
  struct Case {
    const char* text;
    uint32_t count;
    std::vector<int32_t> stored;  // elements 0 .. count - 1
    int stop;                     // offset where reading stopped
  };
  const Case cases[] = {
      {"1-3,7", 8, {4, 1, 2, 3, 7, -9, -9, -9}, 5},
      {"1,2,3,4", 3, {2, 1, 2}, 4},  // full: element 0 counts only what fits
      {"1-100", 4, {3, 1, 2, 3}, 2},
      {"-2-1", 8, {4, -2, -1, 0, 1, -9, -9, -9}, 4},
      {"5-5", 4, {1, 5, -9, -9}, 3},
      {"5-3,1", 4, {0, -9, -9, -9}, 1},  // b below a: a is not counted
      {"1,5-3", 4, {1, 1, -9, -9}, 3},
      {"1-x", 4, {1, 1, -9, -9}, 2},  // no b: a alone
      {"7 8", 4, {1, 7, -9, -9}, 1},
      {"", 4, {0, -9, -9, -9}, 0},
      {"1,2", 1, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " count " + std::to_string(c.count));
    auto text = exact_copy(c.text);
    auto values = std::make_unique<int32_t[]>(c.count);
    // Marks every element, so the -9 entries in the expected lists show that unused slots are not
    // touched. The array has exactly count elements, which lets a write past its end be caught.
    for (uint32_t i = 0; i < c.count; ++i) values[i] = -9;
    EXPECT_EQ(parse_int_list(text.get(), c.count, values.get()), text.get() + c.stop);
    EXPECT_EQ(std::vector<int32_t>(values.get(), values.get() + c.count), c.stored);
  }
}

// The result is where the list ends: offset 10 is the blank before "rest". Unlike a count of 1,
// which stops at once, a count of 0 reads the whole list.
TEST(NumberParsingTest, ParseIntListWithCountZeroOnlyWalks) {
  // No array at all: storing anything would be a null write.
  const char text[] = "1,2-4,0x10 rest";
  EXPECT_EQ(parse_int_list(text, 0, nullptr), text + 10);
  // A huge range is walked without counting through it.
  const char range[] = "0-2147483647";
  EXPECT_EQ(parse_int_list(range, 0, nullptr), range + 12);
}

// Each suffix step multiplies by 1024, in either case of the letter, after the number is read with
// its own base: "010m" is octal 8 times 2^20. A letter that is no suffix is left unread. A suffix
// without a number is still consumed and gives 0, so a caller cannot take a moved end pointer as
// proof of a number.
TEST(NumberParsingTest, ParseSizeWithSuffix) {
  struct Case {
    const char* text;
    uint64_t value;
    int end;
  };
  const Case cases[] = {
      {"4k", 4096, 2},
      {"4K", 4096, 2},
      {"4x", 4, 1},
      {"3M", 3ull << 20, 2},
      {"0x10G", 16ull << 30, 5},
      {"2t", 2ull << 40, 2},
      {"1P", 1ull << 50, 2},
      {"1e", 1ull << 60, 2},
      {"16E", 0, 3},  // 2^64 wraps to 0
      {"010m", 8ull << 20, 4},
      {"k", 0, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = exact_copy(c.text);
    const char* end = nullptr;
    EXPECT_EQ(parse_size_with_suffix(text.get(), &end), c.value);
    EXPECT_EQ(end, text.get() + c.end);
  }
  EXPECT_EQ(parse_size_with_suffix("2k", nullptr), 2048u);
}


// What a request holds before each graphics case: every field set, so a
// test sees which fields an item writes and which it keeps.
constexpr graphics_mode_request_t preset_request = {7, 11, 22, -5, 33};

// Compares field by field, so any padding in the structure plays no part. A new field in the
// request has to be added here and in describe, or the tests will not notice it.
bool same_request(const graphics_mode_request_t& a, const graphics_mode_request_t& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

std::string describe(const graphics_mode_request_t& r) {
  return "{kind " + std::to_string(r.kind) + ", mode/width " + std::to_string(r.mode_or_width) + ", height " +
         std::to_string(r.height) + ", format " + std::to_string(r.pixel_format) + ", depth " +
         std::to_string(r.depth) + "}";
}

// Items are applied from left to right, and each form writes its own fields. A resolution sets all
// five, with format -1 and depth 0 where none is given; mode= sets the kind and the number; auto
// and list set only the kind. So "1024x768,mode=5" ends as mode 5 with the height 768 still there.
// An item with trailing characters is ignored as a whole, while its valid neighbours still count.
// A depth of 280 is stored as 280 - 256 = 24.
TEST(ParseGraphicsOptionTest, AppliesEachValidItemInTurn) {
  constexpr uint32_t mode = graphics_request_mode, res = graphics_request_resolution;
  constexpr uint32_t autom = graphics_request_auto, list = graphics_request_list;
  struct Case {
    const char* text;
    graphics_mode_request_t expected;
  };
  const Case cases[] = {
      {"1024x768", {res, 1024, 768, -1, 0}},
      {"1024x768-bgr", {res, 1024, 768, 1, 0}},
      {"1024x768-rgb", {res, 1024, 768, 0, 0}},
      {"1024x768-24", {res, 1024, 768, -1, 24}},
      {"640x480-280", {res, 640, 480, -1, 24}},  // only the low 8 bits of the depth
      {"0x0", {res, 0, 0, -1, 0}},
      {"mode=0x10", {mode, 16, 22, -5, 33}},
      {"mode=010", {mode, 8, 22, -5, 33}},
      {"mode=", {mode, 0, 22, -5, 33}},
      {"mode=4294967299", {mode, 3, 22, -5, 33}},
      {"auto", {autom, 11, 22, -5, 33}},
      {"list", {list, 11, 22, -5, 33}},
      {"auto,list", {list, 11, 22, -5, 33}},
      {"list,bogus", {list, 11, 22, -5, 33}},
      {"mode=3,auto", {autom, 3, 22, -5, 33}},
      {"bogus,mode=2", {mode, 2, 22, -5, 33}},
      {"1024x768,mode=5", {mode, 5, 768, -1, 0}},
      {",,auto,", {autom, 11, 22, -5, 33}},
      // Items of no form leave the request as it was.
      {"", preset_request},
      {"1024X768", preset_request},
      {"1024x768-rgbx", preset_request},
      {"1024x768-", preset_request},
      {"1024x768-abc", preset_request},
      {"1024x768x", preset_request},
      {"1024x", preset_request},
      {"x768", preset_request},
      {"mode=8a", preset_request},
      {"mode 3", preset_request},
      {"autox", preset_request},
      {"Auto", preset_request},
      {"lists", preset_request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The request is a global that the parser changes piece by piece, so without this each case
    // would start from the leftovers of the one before.
    graphics_mode_request = preset_request;
    auto text = exact_copy(c.text);
    parse_graphics_option(text.get());
    EXPECT_TRUE(same_request(graphics_mode_request, c.expected))
        << describe(graphics_mode_request) << " != " << describe(c.expected);
  }
  // Clears the preset again, so tests that run later do not find it.
  graphics_mode_request = {};
}


// --- The option parser over a fake firmware --------------------------------

void reset_options() {
  // These globals keep their values between tests and between cases. The values here must agree
  // with the defaults in OptionState, which the tests take to mean that no option has acted.
  stub_log_level = 7;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  graphics_mode_request = {};
}

// Resets the options on both sides of a test: before it, as other tests may have changed them, and
// after it, so nothing carries over.
class ParseStubOptionsTest : public testing::Test {
 protected:
  void SetUp() override { reset_options(); }
  void TearDown() override { reset_options(); }

  fake::Firmware fw;
};

struct OptionState {
  int32_t log_level = 7;
  uint8_t noinitrd = 0;
  uint8_t novamap = 0;
  uint8_t disable_early_pci_dma = 0;
  graphics_mode_request_t request = {};
};

// to_string turns the uint8_t flags into digits; streamed directly they would come out as
// unprintable characters.
std::string describe(const OptionState& s) {
  return "log level " + std::to_string(s.log_level) + ", noinitrd " + std::to_string(s.noinitrd) +
         ", novamap " + std::to_string(s.novamap) + ", disable_early_pci_dma " +
         std::to_string(s.disable_early_pci_dma) + ", request " + describe(s.request);
}

OptionState current_options() {
  // The order must follow the members of OptionState. The three flags share one type, so swapping
  // two of them would compile without complaint.
  return {stub_log_level, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma, graphics_mode_request};
}

bool same_options(const OptionState& a, const OptionState& b) {
  return a.log_level == b.log_level && a.noinitrd == b.noinitrd && a.novamap == b.novamap &&
         a.disable_early_pci_dma == b.disable_early_pci_dma && same_request(a.request, b.request);
}

// Later options win over earlier ones, but within one efi list the no_ form of the DMA option wins
// wherever it stands. An efi list always sets novamap anew, so "efi=novamap efi=" ends with it
// off, while a bare "efi" has no value and changes nothing. "video=efifb:mode=3 video=efifb:auto"
// keeps the 3, since auto replaces only the kind.
TEST_F(ParseStubOptionsTest, ActsOnEachOptionInCommandLineOrder) {
  const OptionState none;
  // Builds an expected state from the defaults plus the named changes, so each case spells out
  // only what its options should do.
  auto with = [](auto change) {
    OptionState s;
    change(s);
    return s;
  };
  const OptionState quiet = with([](OptionState& s) { s.log_level = 4; });
  const OptionState debug = with([](OptionState& s) { s.log_level = 10; });
  const OptionState noinitrd = with([](OptionState& s) { s.noinitrd = 1; });
  const OptionState novamap = with([](OptionState& s) { s.novamap = 1; });
  const OptionState dma = with([](OptionState& s) { s.disable_early_pci_dma = 1; });
  const OptionState novamap_debug = with([](OptionState& s) {
    s.novamap = 1;
    s.log_level = 10;
  });
  const OptionState wide_screen = with([](OptionState& s) {
    s.request = {graphics_request_resolution, 1024, 768, -1, 0};
  });
  const OptionState auto_mode_3 = with([](OptionState& s) {
    s.request = {graphics_request_auto, 3, 0, 0, 0};
  });

  struct Case {
    std::string line;
    OptionState expected;
  };
  const Case cases[] = {
      {"", none},
      {" \t\r\n\v\f\xa0 ", none},
      {"quiet", quiet},
      {"quiet=anything", quiet},
      {"quiet=", quiet},
      {"noinitrd", noinitrd},
      {"noinitrd=0", noinitrd},
      // Names are exact and case-sensitive; unknown words are left alone.
      {"Quiet QUIET quietly quiet_ noinitrd2 root=/dev/vda console=ttyAMA0 efi_novamap", none},
      // "efi" and "video" need a value.
      {"efi video", none},
      {"efi=novamap", novamap},
      {"efi=debug", debug},
      {"efi=novamap,debug", novamap_debug},
      {"efi=\"novamap,debug\"", novamap_debug},
      {"efi=nochunk,unknown,", none},
      {"efi=disable_early_pci_dma", dma},
      {"efi=no_disable_early_pci_dma", none},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", none},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", none},
      {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", none},
      // Only a list naming one of the two items changes the flag ...
      {"efi=disable_early_pci_dma efi=debug", with([](OptionState& s) {
         s.disable_early_pci_dma = 1;
         s.log_level = 10;
       })},
      // ... but every "efi" list sets novamap anew.
      {"efi=novamap efi=debug", debug},
      {"efi=novamap efi=", none},
      {"efi=novamap efi", novamap},
      // The last option that touches the log level wins.
      {"efi=debug quiet", quiet},
      {"quiet efi=debug", debug},
      // A bare "--" ends the stub's options, one with a value does not.
      {"-- quiet", none},
      {"noinitrd -- quiet efi=novamap", noinitrd},
      {"--=x quiet", quiet},
      {"--= quiet", quiet},
      {"\"--\" quiet", none},
      // Quotes around a whole parameter come off.
      {"\"quiet\"", quiet},
      {"\"efi=novamap\"", novamap},
      {"x=\"a quiet b\"", none},
      {"\"a quiet\"", none},
      // Every blank separates, 0xA0 too, also inside a UTF-8 sequence.
      {"a\tb\vc\fd\rquiet", quiet},
      {"\xc2\xa0quiet", quiet},
      {"x\xa0quiet", quiet},
      {"video=efifb:1024x768", wide_screen},
      {"video=efifb:mode=3 video=efifb:auto", auto_mode_3},
      {"video=efifb:", none},
      {"video=efifb", none},
      {"video=efifbmode=1", none},
      {"video=vesafb:mode=1", none},
      {"video=\"efifb:1024x768\"", wide_screen},
      {"video=efifb:1024x768 video", wide_screen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    reset_options();
    // The fixture's firmware serves all cases here, so its call log has to be emptied for the
    // counts below to cover one line only.
    fw.clear_calls();
    auto line = exact_copy(c.line);
    EXPECT_EQ(parse_stub_options(line.get()), EFI_SUCCESS);
    EXPECT_TRUE(same_options(current_options(), c.expected))
        << describe(current_options()) << "\n  expected " << describe(c.expected);
    // The command line is left as it was; the pool copy is given back.
    EXPECT_EQ(std::string(line.get()), c.line);
    // Exactly one copy is made for every line, even an empty one, which takes a single byte. The
    // copy is needed because splitting writes NULs into the text. The compare just above shows
    // that those writes did not reach the caller's line.
    ASSERT_EQ(fw.count(fake::Service::AllocatePool), 1u);
    EXPECT_EQ(fw.calls(fake::Service::AllocatePool)[0].args[0], uint64_t{EfiLoaderData});
    EXPECT_EQ(fw.calls(fake::Service::AllocatePool)[0].args[1], c.line.size() + 1);
    EXPECT_EQ(fw.count(fake::Service::FreePool), 1u);
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(ParseStubOptionsTest, LooksAtTheFirst1023BytesOnly) {
  // "quiet" ends at byte 1023 in the first line and at byte 1024 in the
  // second, where only "quie" is seen.
  const std::string fits = std::string(1017, 'a') + " quiet";
  // One more leading character pushes the final t out of the part that is read. What is left is an
  // unknown word, so the log level stays at 7.
  const std::string beyond = "a" + fits;
  ASSERT_EQ(fits.size(), 1023u);

  auto line = exact_copy(fits);
  EXPECT_EQ(parse_stub_options(line.get()), EFI_SUCCESS);
  EXPECT_EQ(stub_log_level, 4);

  reset_options();
  fw.clear_calls();
  line = exact_copy(beyond);
  EXPECT_EQ(parse_stub_options(line.get()), EFI_SUCCESS);
  EXPECT_EQ(stub_log_level, 7);
  // 1023 bytes of text plus the NUL: the allocation is capped and does not follow the true length
  // of the line.
  EXPECT_EQ(fw.calls(fake::Service::AllocatePool)[0].args[1], 1024u);
  EXPECT_EQ(std::string(line.get()), beyond);
}

// A missing command line counts as success, and not even the pool copy is attempted.
TEST_F(ParseStubOptionsTest, NullCommandLineDoesNothing) {
  EXPECT_EQ(parse_stub_options(nullptr), EFI_SUCCESS);
  EXPECT_TRUE(fw.calls().empty());
}

// The line would change every option if it were parsed, so the untouched state shows that the copy
// comes before any effect. No FreePool call may follow, as there is no copy to give back, and the
// caller gets the status without a message on the console.
TEST_F(ParseStubOptionsTest, FailedCopyReturnsItsStatusBeforeAnyOptionActs) {
  fw.fail(fake::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  auto line = exact_copy("quiet noinitrd efi=novamap,disable_early_pci_dma video=efifb:list");
  EXPECT_EQ(parse_stub_options(line.get()), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(same_options(current_options(), OptionState{})) << describe(current_options());
  EXPECT_EQ(fw.count(fake::Service::FreePool), 0u);
  EXPECT_EQ(fw.console_text(), "");
}

}  // namespace
