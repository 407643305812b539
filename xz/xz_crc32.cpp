// CRC-32 as the .xz format uses it: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF.
//
// Eight bytes per step ("slicing by eight"): crc32_slice_tables[k - 1][i]
// is the CRC register after byte value i has been followed by k zero
// bytes, so the eight bytes of a step are looked up independently and
// XORed together.  The tables live in the zero-filled data beside
// crc32_lookup_table and are computed by xz_crc32_init from it, so the
// image carries none of their 8 KiB.
#include "xz.h"
#include "xz_env.h"

uint32_t crc32_lookup_table[256];
uint32_t crc32_slice_tables[7][256];

// The step folds a little-endian word into the register.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word step assumes little-endian loads");

extern "C" void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int j = 0; j < 8; ++j) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    crc32_lookup_table[i] = r;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = crc32_lookup_table[i];
    for (uint32_t k = 0; k < 7; ++k) {
      r = crc32_lookup_table[r & 0xFF] ^ (r >> 8);
      crc32_slice_tables[k][i] = r;
    }
  }
}

extern "C" uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  const uint32_t* const t0 = crc32_lookup_table;
  const uint32_t (*const t)[256] = crc32_slice_tables;
  crc = ~crc;
  // Byte steps up to a word boundary: the image's processors may not load
  // a word from any other address.
  while (size != 0 && (reinterpret_cast<uintptr_t>(buf) & 3) != 0) {
    crc = t0[(crc ^ *buf++) & 0xFF] ^ (crc >> 8);
    --size;
  }
  while (size >= 8) {
    uint32_t a, b;
    const uint8_t* const p = static_cast<const uint8_t*>(__builtin_assume_aligned(buf, 4));
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + 4, 4);
    a ^= crc;
    crc = t[6][a & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][(a >> 16) & 0xFF] ^ t[3][a >> 24] ^
          t[2][b & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][(b >> 16) & 0xFF] ^ t0[b >> 24];
    buf += 8;
    size -= 8;
  }
  while (size != 0) {
    crc = t0[(crc ^ *buf++) & 0xFF] ^ (crc >> 8);
    --size;
  }
  return ~crc;
}
