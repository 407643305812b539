// The command line built from the image's UTF-16 load options.  The load
// options are exact-size heap copies of LoadOptionsSize bytes, so
// AddressSanitizer reports any unit read past them.
#include "cmdline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fake_firmware.h"
#include "stub.h"

namespace {

using namespace std::string_literals;

// It holds the whole start of the console line, prefix and level word included, because the tests
// compare the captured console text in full.
const std::string too_long_prefix = "EFI stub: ERROR: Command line is too long: truncated to ";

// The count is the length of the kept text without its NUL, so a line cut down to nothing reports
// 0 bytes. The ending is CR LF because the console sends a CR before every LF.
std::string too_long_message(int bytes) { return too_long_prefix + std::to_string(bytes) + " bytes\r\n"; }

// One template serves both sides of a case: the UTF-16 input and the UTF-8 bytes expected from it.
template <class String>
String repeat(const String& text, size_t times) {
  String out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Each char becomes one unit without any decoding, so this holds only for characters below 0x80.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class LoadOptionsToCmdlineTest : public testing::Test {
 protected:
  struct Result {
    std::string text;       // the command line's bytes, without the NUL
    // A size that was never written stays at -1 and fails the lower bound check in run().
    int32_t size = -1;      // what the size variable received
    uint64_t pool_size = 0; // the bytes allocated for it
  };

  // Runs the conversion over the first `bytes` bytes of `units`.
  Result convert(const std::u16string& units, size_t bytes) {
    EXPECT_LE(bytes, units.size() * 2);
    // With 0 bytes this still yields a non-null pointer, so the "empty" case differs from an image
    // that has no load options at all.
    auto options = std::make_unique<uint8_t[]>(bytes);
    std::memcpy(options.get(), units.data(), bytes);
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = options.get();
    image.LoadOptionsSize = static_cast<UINT32>(bytes);
    return run(&image);
  }
  Result convert(const std::u16string& units) { return convert(units, units.size() * 2); }

  // Takes over the returned pool block, copies what the tests need and frees it. The checks are
  // EXPECT with explicit returns because gtest's ASSERT macros need a function returning void.
  Result run(EFI_LOADED_IMAGE_PROTOCOL* image) {
    Result result;
    char* cmdline = load_options_to_cmdline(image, &result.size);
    EXPECT_NE(cmdline, nullptr);
    if (cmdline == nullptr) return result;
    // The lookup is by address, so the pointer must be the exact start of a live pool block.
    const auto block = fw.pool_blocks().find(reinterpret_cast<uintptr_t>(cmdline));
    EXPECT_NE(block, fw.pool_blocks().end());
    if (block == fw.pool_blocks().end()) return result;
    EXPECT_EQ(block->second.type, EfiLoaderData);
    result.pool_size = block->second.size;
    EXPECT_GE(result.size, 1);
    EXPECT_LE(static_cast<uint64_t>(result.size), result.pool_size);
    // A failed EXPECT does not stop the function, so the bounds are tested again before the size
    // is used as an index.
    if (result.size >= 1 && static_cast<uint64_t>(result.size) <= result.pool_size) {
      // The size counts the NUL: "abc" gives size 4, so 3 bytes are copied and index 3 must hold
      // the NUL.
      result.text.assign(cmdline, result.size - 1);
      EXPECT_EQ(cmdline[result.size - 1], '\0');
    }
    EXPECT_EQ(fw.free_pool(cmdline), EFI_SUCCESS);
    return result;
  }

  fake::Firmware fw;
};

TEST_F(LoadOptionsToCmdlineTest, ConvertsTheTextUpToItsEnd) {
  struct Case {
    const char* what;
    std::u16string units;
    size_t bytes;  // LoadOptionsSize
    std::string text;
  };
  const std::u16string abc = u"abc";
  // Only whole units count: 5 bytes of "abc" hold two units and one spare byte, which gives "ab".
  // An unpaired surrogate becomes U+FFFD (ef bf bd) and the walk goes on with the next unit, so
  // d800 d801 dc00 gives that mark and then U+10400.
  const Case cases[] = {
      {"empty", u"", 0, ""},
      {"a single byte", u"a", 1, ""},
      {"no NUL unit", abc, 6, "abc"},
      {"a NUL unit", u"abc\0def"s, 14, "abc"},
      {"an odd size drops the last byte", abc, 5, "ab"},
      {"a line feed ends the text", u"ab\ncd", 10, "ab"},
      {"a carriage return does not", u"a\rb\tc", 10, "a\rb\tc"},
      {"blanks stay", u" root=/dev/vda  quiet ", 44, " root=/dev/vda  quiet "},
      {"quotes stay", u"a=\"b c\"", 14, "a=\"b c\""},
      {"two bytes", u"\u00e9\u00a0", 4, "\xc3\xa9\xc2\xa0"},
      {"three bytes", u"\u20ac", 2, "\xe2\x82\xac"},
      {"a surrogate pair", u"\U0001F600", 4, "\xf0\x9f\x98\x80"},
      {"a lone low surrogate", u"\xdc00" u"a", 4, "\xef\xbf\xbd" "a"},
      {"a high surrogate without its low half", u"\xd800" u"A", 4, "\xef\xbf\xbd" "A"},
      {"two high surrogates, then a low one", u"\xd800\xd801\xdc00", 6, "\xef\xbf\xbd\xf0\x90\x90\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = convert(c.units, c.bytes);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.size, static_cast<int32_t>(c.text.size() + 1));
    EXPECT_EQ(r.pool_size, c.text.size() + 1);
  }
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(LoadOptionsToCmdlineTest, DropsAHighSurrogateThatEndsTheText) {
  // The walk counts such a surrogate (3 bytes allocated for it), but the
  // conversion leaves it out, and the size counts only what was written.
  struct Case {
    const char* what;
    std::u16string units;
    size_t bytes;
  };
  // In the odd-size case, 5 bytes hold 'a' and the high half, and the fifth byte is only part of
  // the low half.
  const Case cases[] = {
      {"the last unit", u"a\xd800", 4},
      {"half a pair cut by an odd size", u"a\xd83d\xde00", 5},
      {"in front of a line feed", u"a\xd800\nb", 8},
      {"in front of a NUL unit", u"a\xd800\0b"s, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = convert(c.units, c.bytes);
    EXPECT_EQ(r.text, "a");
    EXPECT_EQ(r.size, 2);
  }
  // Here another unit follows the surrogate, so it is counted: 1 for 'a', 3 for the surrogate and
  // 1 for the NUL.
  EXPECT_EQ(convert(u"a\xd800\nb").pool_size, 5u);
  // As the very last unit it is not counted, which leaves 'a' and the NUL.
  EXPECT_EQ(convert(u"a\xd800").pool_size, 2u);
  EXPECT_EQ(fw.console_text(), "");

  // In front of the cut of a long text: the message names the length the
  // walk counted, the line holds what was written.
  const Result cut = convert(u"a\xd800 " + ascii(std::string(1100, 'b')));
  EXPECT_EQ(cut.text, "a");
  EXPECT_EQ(cut.size, 2);
  EXPECT_EQ(cut.pool_size, 5u);
  EXPECT_EQ(fw.console_text(), too_long_message(4));
}

TEST_F(LoadOptionsToCmdlineTest, NoLoadOptionsGiveAnEmptyLine) {
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = nullptr;
  image.LoadOptionsSize = 100;  // not looked at without options
  const Result r = run(&image);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.size, 1);
}

// The limit is 1023 bytes of UTF-8, plus the NUL. A longer text ends before the last usable blank
// within the limit, and becomes empty if there is none.
TEST_F(LoadOptionsToCmdlineTest, CutsALongTextAtTheLastBlankOutsideQuotes) {
  struct Case {
    const char* what;
    std::u16string units;
    std::string text;
    bool cut;
  };
  const std::u16string euro = u"\u20ac";
  // The opening takes 3 units, the quoted part 801 and the closing quote 1, so the blank outside
  // the quotes sits at index 805, where the cut is expected.
  const std::u16string quoted_blanks =
      u"x \"" + ascii(std::string(400, 'a')) + u" " + ascii(std::string(400, 'a')) + u"\" " +
      ascii(std::string(300, 'c'));
  // Lengths are in bytes, not units: 341 euro signs are exactly 1023, while 2 + 340 * 3 + 4 = 1026
  // is too long and falls back to the blank after 'a'.
  const Case cases[] = {
      {"1023 bytes fit", ascii(std::string(1023, 'a')), std::string(1023, 'a'), false},
      {"1023 bytes of three-byte characters fit", repeat(euro, 341), repeat("\xe2\x82\xac"s, 341),
       false},
      {"1023 bytes before a line feed fit", ascii(std::string(1023, 'a') + "\n" + std::string(50, 'b')),
       std::string(1023, 'a'), false},
      {"1024 bytes", ascii(std::string(500, 'a') + " " + std::string(523, 'b')), std::string(500, 'a'), true},
      {"the last blank wins", ascii("a b c " + std::string(1100, 'd')), "a b c", true},
      {"no blank at all", ascii(std::string(1024, 'a')), "", true},
      {"a blank only past the limit", ascii(std::string(1030, 'a') + " b"), "", true},
      {"a carriage return is a blank", ascii(std::string(600, 'a') + "\r" + std::string(600, 'b')),
       std::string(600, 'a'), true},
      {"blanks in quotes are no cut points", quoted_blanks, std::string(quoted_blanks.begin(), quoted_blanks.begin() + 805),
       true},
      {"nor are they after an unpaired quote", ascii("x \"" + std::string(10, 'a') + " " + std::string(1100, 'b')), "x",
       true},
      {"a no-break space is never a cut point", u"a" + repeat(u"\u00a0"s, 600), "", true},
      {"a character is never split", u"a " + repeat(euro, 340) + u"\U0001F600", "a", true},
      {"one byte more than fits", repeat(euro, 341) + u"a", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message is compared whole, so text from the previous case must be gone.
    fw.clear_console();
    const Result r = convert(c.units);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.size, static_cast<int32_t>(c.text.size() + 1));
    EXPECT_EQ(r.pool_size, c.text.size() + 1);
    EXPECT_EQ(fw.console_text(), c.cut ? too_long_message(static_cast<int>(c.text.size())) : "");
  }
}

TEST_F(LoadOptionsToCmdlineTest, TheMessageShowsAtEveryLogLevel) {
  // Level 4 drops warnings but still shows errors.
  for (int32_t level : {4, 7, 10}) {
    SCOPED_TRACE(level);
    fw.clear_console();
    stub_log_level = level;
    convert(ascii(std::string(1024, 'a')));
    EXPECT_EQ(fw.console_text(), too_long_message(0));
  }
  // The log level is a global that outlives the fixture, so it is set back for later tests.
  stub_log_level = 7;
}

// Calls the conversion directly, since run() treats a null result as a failure.
TEST_F(LoadOptionsToCmdlineTest, AllocationFailureReturnsNullAndLeavesTheSize) {
  fw.fail(fake::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  const std::u16string units = u"quiet";
  auto options = std::make_unique<uint8_t[]>(units.size() * 2);
  std::memcpy(options.get(), units.data(), units.size() * 2);
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = options.get();
  image.LoadOptionsSize = static_cast<UINT32>(units.size() * 2);
  // A successful call stores at least 1, so -7 can only remain if the variable was left alone.
  int32_t size = -7;
  EXPECT_EQ(load_options_to_cmdline(&image, &size), nullptr);
  EXPECT_EQ(size, -7);
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.console_text(), "");
}

}  // namespace
