// Big- and little-endian loads and stores, one byte at a time: the data may
// lie at any address, and an unaligned word access faults on processors
// running with the MMU off.
#ifndef INCLUDE_BYTE_ORDER_H
#define INCLUDE_BYTE_ORDER_H

#include <stdint.h>

inline uint32_t load_be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t load_le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Always inlined: with several callers in a file gcc -Os calls it out of
// line, which makes the image larger than the four stores in place.
[[gnu::always_inline]] inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}

#endif
