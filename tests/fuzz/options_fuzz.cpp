// Feeds arbitrary NUL-terminated command lines to the stub's option parser,
// and the same text to the text routines it is built from.  Every text lies
// in a heap block of exactly its length plus the NUL, so AddressSanitizer
// reports a read past it.
//
// The parser must succeed, leave the line as it was, give its pool copy
// back and leave every option in its range; the splitter must move forward
// and stay inside the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fake_firmware.h"
#include "fuzz_support.h"
#include "options.h"
#include "stub.h"

namespace {

// A run allocates at most one block of 1024 bytes.
fake::Firmware& fresh_firmware() { return fuzz_support::fresh_firmware(4096); }

char* exact_copy(const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void check_options() {
  REQUIRE(stub_log_level == 4 || stub_log_level == 7 || stub_log_level == 10);
  REQUIRE(opt_noinitrd <= 1 && opt_novamap <= 1 && opt_disable_early_pci_dma <= 1);
  REQUIRE(graphics_mode_request.kind <= graphics_request_list);
  const int32_t format = graphics_mode_request.pixel_format;
  REQUIRE(graphics_mode_request.kind != graphics_request_resolution || (format >= -1 && format <= 1));
}

void reset_options() {
  stub_log_level = 7;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  graphics_mode_request = {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::Firmware* const fw = &fresh_firmware();
  reset_options();

  // The text up to the first NUL byte of the input.
  const char* input = reinterpret_cast<const char*>(data);
  const size_t length = strnlen(input, size);
  char* line = exact_copy(input, length);

  REQUIRE(parse_stub_options(line) == EFI_SUCCESS);
  REQUIRE(memcmp(line, input, length) == 0 && line[length] == '\0');
  REQUIRE(fw->count(fake::Service::AllocatePool) == 1);
  REQUIRE(fw->pool_blocks().empty());
  check_options();

  // The splitter over a copy, as the parser walks it.
  char* copy = exact_copy(input, length);
  char* cursor = skip_white(copy);
  while (*cursor != '\0') {
    char* name = nullptr;
    char* value = nullptr;
    char* next = split_next_param(cursor, &name, &value);
    REQUIRE(next > cursor && next <= copy + length);
    REQUIRE(name >= cursor && name <= next);
    REQUIRE(value == nullptr || (value > name && value <= next));
    cursor = next;
  }
  free(copy);

  // The text as a graphics value, and as numbers in every base.
  parse_graphics_option(line);
  check_options();
  const char* end = nullptr;
  parse_unsigned(line, &end, length > 0 ? static_cast<uint8_t>(line[0]) % 17 : 0);
  REQUIRE(end >= line && end <= line + length);
  parse_size_with_suffix(line, &end);
  REQUIRE(end >= line && end <= line + length);
  int32_t values[9];
  const uint32_t count = length > 0 ? static_cast<uint8_t>(line[length - 1]) % 10 : 0;
  const char* stop = parse_int_list(line, count, count > 0 ? values : nullptr);
  REQUIRE(stop >= line && stop <= line + length);
  REQUIRE(count == 0 || (values[0] >= 0 && static_cast<uint32_t>(values[0]) <= count - 1));

  if (length > 0) {
    char* needle = exact_copy(line + length / 2, length - length / 2);
    const char* found = QUARN_STRING_ROUTINE(strstr)(line, needle);
    REQUIRE(found != nullptr && found <= line + length / 2);
    free(needle);
  }

  free(line);
  return 0;
}
