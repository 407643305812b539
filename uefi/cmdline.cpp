// The kernel command line built from the image's UTF-16 load options.
#include "cmdline.h"

#include "console.h"
#include "format.h"
#include "memory.h"
#include "options.h"
#include "stub.h"

namespace {

bool is_high_surrogate(uint16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(uint16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Counts the UTF-8 bytes the command line takes, character by character, in
// the same way as the formatter's "%.*ls" conversion that writes it: so the
// conversion, limited to this count, stops exactly where this walk stopped.
// Never reads past the `count` units given.
int32_t measure_load_options(const uint16_t* units, uint32_t count) {
  int32_t length = 0;
  int32_t cut = 0;  // length in front of the last blank outside quotes
  bool quoted = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t unit = units[i];
    int32_t bytes = 3;
    if (unit <= 0x7f) {
      if (unit == '\n' || unit == 0) break;
      if (unit == '"') {
        quoted = !quoted;
      } else if ((char_class_table[unit] & char_class_white) != 0 && !quoted) {
        cut = length;
      }
      bytes = 1;
    } else if (unit <= 0x7ff) {
      bytes = 2;
    } else if (is_high_surrogate(unit)) {
      // A high surrogate as the last unit is left out; one without its low
      // half becomes U+FFFD (3 bytes) and the next unit is walked normally.
      if (i + 1 == count) break;
      if (is_low_surrogate(units[i + 1])) {
        bytes = 4;
        ++i;
      }
    }
    length += bytes;
    if (length > cmdline_max_length) {
      stub_log_printf(STUB_LOG_ERROR "Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return length;
}

}  // namespace

char* load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* cmdline_size) {
  const uint16_t* const units = static_cast<const uint16_t*>(image->LoadOptions);
  const uint32_t count = units != nullptr ? image->LoadOptionsSize / 2 : 0;
  const int32_t length = measure_load_options(units, count);

  void* pool = nullptr;
  const EFI_STATUS status = allocate_pool(EfiLoaderData, static_cast<UINTN>(length) + 1, &pool);
  if (status != EFI_SUCCESS) return nullptr;
  char* const cmdline = static_cast<char*>(pool);

  // Writes at most `length` bytes and the NUL; fewer when the text ends in a
  // lone high surrogate, which the conversion leaves out.
  const int32_t written =
      format_bounded(cmdline, static_cast<uint32_t>(length) + 1, "%.*ls", length, units);
  *cmdline_size = written + 1;
  return cmdline;
}

void load_options_hook(void** load_options, uint32_t* load_options_size) {
  (void)load_options;
  (void)load_options_size;
}
