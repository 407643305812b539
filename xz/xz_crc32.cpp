// CRC-32 as the .xz format uses it: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF.
#include "xz.h"
#include "xz_env.h"

uint32_t crc32_lookup_table[256];

extern "C" void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int j = 0; j < 8; ++j) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    crc32_lookup_table[i] = r;
  }
}

extern "C" uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  crc = ~crc;
  const uint8_t* end = buf + size;
  while (buf != end) crc = crc32_lookup_table[(crc ^ *buf++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
