// The stub's console output and leveled printer, against the fake
// firmware's captured ConOut: which messages each log level lets through,
// the prefix in a call of its own, the 255-byte limit with its notice, UTF-8
// to UTF-16 with a CR before every LF, and the pieces the text is sent in.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "stub.h"

namespace {

class ConsoleTest : public testing::Test {
 protected:
  ConsoleTest() : saved_level_(stub_log_level) {}
  ~ConsoleTest() override { stub_log_level = saved_level_; }

  std::vector<std::u16string> writes() const { return fw_.console_writes(); }

  fake::Firmware fw_;
  int32_t saved_level_;
};

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

TEST_F(ConsoleTest, MessagesOfTheSystemAtEachLogLevel) {
  struct Case {
    int32_t log_level;
    const char* format;
    uint32_t argument;
    int32_t result;
    std::vector<std::u16string> writes;
  };
  const char* const error = STUB_LOG_ERROR "Failed to parse options\n";
  const char* const warning = STUB_LOG_WARNING "Ignoring %u\n";
  const char* const info = STUB_LOG_INFO "Booting %u\n";
  const char* const debug = STUB_LOG_DEBUG "image addr == 0x%lx, reserve_addr == 0x%lx\n";
  const char* const listing = "Available graphics modes are 0-%u\n";
  const Case cases[] = {
      {7, error, 0, 31, {u"EFI stub: ", u"ERROR: Failed to parse options\r\n"}},
      {7, warning, 5, 20, {u"EFI stub: ", u"WARNING: Ignoring 5\r\n"}},
      {7, info, 2, 10, {u"EFI stub: ", u"Booting 2\r\n"}},
      {7, debug, 0x40000000, 0, {}},
      {4, error, 0, 31, {u"EFI stub: ", u"ERROR: Failed to parse options\r\n"}},
      {4, warning, 5, 0, {}},  // a level equal to the log level is dropped
      {4, info, 2, 0, {}},
      {4, debug, 1, 0, {}},
      {10, debug, 0x8000, 52,
       {u"EFI stub: ", u"DEBUG: image addr == 0x8000, reserve_addr == 0x8000\r\n"}},
      {10, info, 2, 10, {u"EFI stub: ", u"Booting 2\r\n"}},
      // Unmarked: every level, no prefix.
      {4, listing, 3, 33, {u"Available graphics modes are 0-3\r\n"}},
      {10, listing, 3, 33, {u"Available graphics modes are 0-3\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.log_level) + " " + c.format);
    fw_.clear_console();
    stub_log_level = c.log_level;
    EXPECT_EQ(stub_log_printf(c.format, c.argument, c.argument), c.result);
    EXPECT_EQ(writes(), c.writes);
  }
}

TEST_F(ConsoleTest, FailingStepPrintsItsMessageAndReturnsItsStatus) {
  stub_log_level = 7;
  EXPECT_EQ(stub_log_status(EFI_NOT_FOUND, STUB_LOG_ERROR "Failed to open file: %u\n", 3u), EFI_NOT_FOUND);
  EXPECT_EQ(writes(), (std::vector<std::u16string>{u"EFI stub: ", u"ERROR: Failed to open file: 3\r\n"}));

  // A level that drops the message still gives the status back.
  fw_.clear_console();
  stub_log_level = 3;
  EXPECT_EQ(stub_log_status(EFI_LOAD_ERROR, STUB_LOG_ERROR "Failed\n"), EFI_LOAD_ERROR);
  EXPECT_EQ(writes(), std::vector<std::u16string>{});
}

TEST_F(ConsoleTest, EachLevelDigitAgainstEachLogLevel) {
  for (const int32_t log_level : {4, 7, 10}) {
    for (char digit = '0'; digit <= '7'; ++digit) {
      SCOPED_TRACE(std::to_string(log_level) + " " + digit);
      fw_.clear_console();
      stub_log_level = log_level;
      const char format[] = {'\x01', digit, 'm', '\n', 0};
      const bool shown = digit - '0' < log_level;
      EXPECT_EQ(stub_log_printf(format), shown ? 2 : 0);
      const std::vector<std::u16string> expected =
          shown ? std::vector<std::u16string>{u"EFI stub: ", u"m\r\n"} : std::vector<std::u16string>{};
      EXPECT_EQ(writes(), expected);
    }
  }
}

TEST_F(ConsoleTest, ContinuationAndNonMarkersPrintAtEveryLevelWithoutPrefix) {
  struct Case {
    const char* format;
    int32_t result;
    std::u16string shown;
  };
  const Case cases[] = {
      {"\x01" "c" "more %d\n", 7, u"more 1\r\n"},
      {"\x01" "8" "eight\n", 8, units({1}) + u"8eight\r\n"},  // not a level: the 0x01 is shown
      {"\x01" "x", 2, units({1, 'x'})},
      {"\x01", 1, units({1})},
      {"plain %d", 7, u"plain 1"},
  };
  for (const int32_t log_level : {4, 7, 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(log_level) + " " + testing::PrintToString(c.format));
      fw_.clear_console();
      stub_log_level = log_level;
      EXPECT_EQ(stub_log_printf(c.format, 1), c.result);
      EXPECT_EQ(writes(), std::vector<std::u16string>{c.shown});
    }
  }
}

TEST_F(ConsoleTest, TextOf255BytesIsShownWholeAndOf256IsCut) {
  stub_log_level = 7;
  const std::string x255(255, 'x');
  EXPECT_EQ(stub_log_printf("%s", x255.c_str()), 255);
  EXPECT_EQ(fw_.console_text(), x255);

  fw_.clear_console();
  const std::string x256 = x255 + 'y';
  EXPECT_EQ(stub_log_printf("\x01" "3" "%s", x256.c_str()), -1);
  EXPECT_EQ(fw_.console_text(), "EFI stub: " + x255 + "[Message truncated]\r\n");
  ASSERT_EQ(writes().size(), 5u);  // prefix; 126, 126, 3; the notice
  EXPECT_EQ(writes()[0], u"EFI stub: ");
  EXPECT_EQ(writes()[3], u"xxx");
  EXPECT_EQ(writes()[4], u"[Message truncated]\r\n");

  // A character from a UTF-16 string is kept whole, so the cut comes early.
  fw_.clear_console();
  const std::string x254(254, 'x');
  EXPECT_EQ(stub_log_printf("%s%ls", x254.c_str(), reinterpret_cast<const uint16_t*>(u"\u00e9")), -1);
  EXPECT_EQ(fw_.console_text(), x254 + "[Message truncated]\r\n");
}

TEST_F(ConsoleTest, UnknownConversionEndsTheMessage) {
  stub_log_level = 7;
  EXPECT_EQ(stub_log_printf("\x01" "3" "ERROR: bad %e %s\n"), 11);
  EXPECT_EQ(writes(), (std::vector<std::u16string>{u"EFI stub: ", u"ERROR: bad "}));
}

TEST_F(ConsoleTest, Utf8BecomesUtf16WithCrBeforeEveryLf) {
  struct Case {
    const char* text;
    std::u16string units;
  };
  const Case cases[] = {
      {"a\nb", u"a\r\nb"},
      {"\r\n", u"\r\r\n"},
      {"\n\n", u"\r\n\r\n"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", units({0xD83D, 0xDE00})},
      {"\xf4\x8f\xbf\xbf", units({0xDBFF, 0xDFFF})},  // U+10FFFF
      // Rejected sequences: each byte stands for itself, read again on its own.
      {"\xc0\x80", units({0xC0, 0x80})},              // overlong
      {"\xe0\x80\x80", units({0xE0, 0x80, 0x80})},    // overlong
      {"\xed\xa0\x80", units({0xED, 0xA0, 0x80})},    // an encoded surrogate
      {"\xf4\x90\x80\x80", units({0xF4, 0x90, 0x80, 0x80})},  // above U+10FFFF
      {"\xc3", units({0xC3})},                        // cut by the end of the text
      {"\xe2\x82", units({0xE2, 0x82})},
      {"\xc3(", units({0xC3, '('})},
      {"\xe2\xc3\xa9", units({0xE2, 0xE9})},          // a lead where a continuation should be
      {"\x80\xbf\xff\xf8\x88\x80\x80\x80", units({0x80, 0xBF, 0xFF, 0xF8, 0x88, 0x80, 0x80, 0x80})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    fw_.clear_console();
    console_write_text(c.text);
    EXPECT_EQ(writes(), std::vector<std::u16string>{c.units});
  }
}

// Up to 127 units and the 0 per call: a piece goes out once more than 125
// units are held.
TEST_F(ConsoleTest, TextIsSentInPiecesOf126Or127Units) {
  console_write_text(std::string(300, 'a').c_str());
  ASSERT_EQ(writes().size(), 3u);
  EXPECT_EQ(writes()[0], std::u16string(126, 'a'));
  EXPECT_EQ(writes()[1], std::u16string(126, 'a'));
  EXPECT_EQ(writes()[2], std::u16string(48, 'a'));

  fw_.clear_console();
  console_write_text((std::string(125, 'a') + "\xf0\x9f\x98\x80" + "b").c_str());
  EXPECT_EQ(writes(), (std::vector<std::u16string>{std::u16string(125, 'a') + units({0xD83D, 0xDE00}),
                                                   u"b"}));

  fw_.clear_console();
  console_write_text((std::string(125, 'a') + "\n\n").c_str());
  EXPECT_EQ(writes(), (std::vector<std::u16string>{std::u16string(125, 'a') + u"\r\n", u"\r\n"}));

  fw_.clear_console();
  console_write_text("");
  EXPECT_EQ(writes(), std::vector<std::u16string>{});
  EXPECT_EQ(stub_log_printf(""), 0);
  EXPECT_EQ(writes(), std::vector<std::u16string>{});
}

TEST_F(ConsoleTest, ConsoleStatusIsPassedOnByTheWrapperAndIgnoredByTheText) {
  fw_.fail(fake::Service::OutputString, EFI_DEVICE_ERROR);
  EXPECT_EQ(console_write_utf16(u"x"), EFI_DEVICE_ERROR);
  fw_.clear_calls();
  console_write_text(std::string(300, 'a').c_str());
  const auto calls = fw_.calls(fake::Service::OutputString);
  ASSERT_EQ(calls.size(), 3u);  // every piece is still tried
  EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(fw_.con_out()));
}

}  // namespace
