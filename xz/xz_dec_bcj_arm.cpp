// ARM branch-conversion filter, decoding direction.
//
// The encoder turns the 24-bit word offset of every BL (condition "always",
// top byte 0xEB) at a 4-byte aligned position into an absolute target, which
// compresses better because calls to one routine then look alike.  Decoding
// subtracts the position again; the PC reads 8 bytes ahead on A32.
#include "xz_private.h"

namespace xz_internal {

void bcj_arm_decode(uint8_t* buf, size_t size) {
  if (size < 4) return;
  const size_t last = size - 4;
  for (size_t i = 0; i <= last; i += 4) {
    if (buf[i + 3] != 0xEB) continue;
    uint32_t target = (uint32_t(buf[i + 2]) << 16 | uint32_t(buf[i + 1]) << 8 | buf[i]) << 2;
    uint32_t offset = (target - uint32_t(i + 8)) >> 2;
    buf[i] = uint8_t(offset);
    buf[i + 1] = uint8_t(offset >> 8);
    buf[i + 2] = uint8_t(offset >> 16);
  }
}

}  // namespace xz_internal
