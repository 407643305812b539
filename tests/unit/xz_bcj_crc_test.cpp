// The branch filter's one-pass form (filter and CRC-32 together) against
// the filter as the format defines it followed by xz_crc32, at every
// alignment and for sizes around a word: on 32-bit ARM it is the assembly
// loop, elsewhere the two passes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "xz_private.h"

namespace {

// ARM BL conversion, decoding direction, word by word from the start.
void reference_bcj_arm(uint8_t* buf, size_t size) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    if (buf[i + 3] != 0xEB) continue;
    uint32_t v = buf[i] | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16;
    v = ((v << 2) - uint32_t(i + 8)) >> 2;
    buf[i] = uint8_t(v);
    buf[i + 1] = uint8_t(v >> 8);
    buf[i + 2] = uint8_t(v >> 16);
  }
}

TEST(BcjArmCrc32, MatchesTheFilterThenTheCrcAtEveryAlignment) {
  xz_crc32_init();
  std::mt19937 g(7);
  constexpr size_t kGuard = 8;
  for (size_t size : {0, 1, 3, 4, 5, 7, 8, 9, 12, 64, 1027, 4096}) {
    for (size_t offset = 0; offset < 4; ++offset) {
      // Every third word a BL, with targets below and above its position;
      // the rest arbitrary, some with 0xEB elsewhere than the top byte.
      std::vector<uint8_t> data(size + 1);  // never empty: data() is then never null
      for (size_t i = 0; i < size; ++i) data[i] = uint8_t(g());
      for (size_t i = 3; i < size; i += 12) data[i] = 0xEB;
      if (size >= 4) data[size - (size % 4) - 1] = 0xEB;  // the last whole word

      alignas(4) uint8_t area[4096 + 4 + 2 * kGuard];
      memset(area, 0x5A, sizeof area);
      uint8_t* const buf = area + kGuard + offset;
      memcpy(buf, data.data(), size);
      const uint32_t crc = xz_internal::bcj_arm_decode_crc32(buf, size);

      std::vector<uint8_t> expected = data;  // its last byte is not used
      reference_bcj_arm(expected.data(), size);
      SCOPED_TRACE("size " + std::to_string(size) + " offset " + std::to_string(offset));
      EXPECT_EQ(crc, xz_crc32(expected.data(), size, 0));
      EXPECT_EQ(0, memcmp(buf, expected.data(), size));
      for (size_t i = 0; i < kGuard + offset; ++i) EXPECT_EQ(area[i], 0x5A);
      for (size_t i = kGuard + offset + size; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x5A);
    }
  }
}

}  // namespace
