// Shared pieces of the fuzz targets that run the stub on the fake firmware.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fake_firmware.h"

// Stops the run, naming the property that failed.
#define REQUIRE(condition)                                                      \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace fuzz_support {

// The fake firmware's pool never hands out an address twice, so a new fake
// replaces the old one every runs_per_fake runs, long before its 16 MiB pool
// could run out.  prepare, when given, sets up each new fake.
inline fake::Firmware& fresh_firmware(unsigned runs_per_fake,
                                      void (*prepare)(fake::Firmware&) = nullptr) {
  static std::unique_ptr<fake::Firmware> firmware;
  static unsigned runs = 0;
  if (firmware == nullptr || ++runs % runs_per_fake == 0) {
    firmware.reset();
    firmware = std::make_unique<fake::Firmware>();
    if (prepare != nullptr) prepare(*firmware);
  }
  firmware->clear_calls();
  firmware->clear_console();
  return *firmware;
}

}  // namespace fuzz_support

#endif
