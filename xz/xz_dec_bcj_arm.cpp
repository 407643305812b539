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

uint32_t bcj_arm_decode_crc32(uint8_t* buf, size_t size) {
#if XZ_A32_ASM
  // One pass over words: each is loaded once, filtered if it is a BL,
  // stored back, and folded into the CRC four bytes at a step (slicing by
  // four).  The filter's positions are the words' own, so the buffer must
  // start on a word boundary; the last size % 4 bytes are never filtered.
  if ((reinterpret_cast<uintptr_t>(buf) & 3) == 0 && size >= 4) {
    const uint32_t* const t0 = crc32_lookup_table;
    const uint32_t* const t1 = crc32_slice_tables[0];
    const uint32_t* const t2 = crc32_slice_tables[1];
    const uint32_t* const t3 = crc32_slice_tables[2];
    uint8_t* p = buf;
    uint8_t* const end = buf + (size & ~size_t(3));
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t w, t;
    asm volatile(
        "1:\n\t"
        "ldr %[w], [%[p]], #4\n\t"
        "and %[t], %[w], #0xff000000\n\t"
        "cmp %[t], #0xeb000000\n\t"
        "beq 3f\n"
        "2:\n\t"
        "eor %[w], %[w], %[crc]\n\t"
        "and %[t], %[w], #0xff\n\t"
        "ldr %[crc], [%[t3], %[t], lsl #2]\n\t"
        "and %[t], %[w], #0xff00\n\t"
        "ldr %[t], [%[t2], %[t], lsr #6]\n\t"
        "eor %[crc], %[crc], %[t]\n\t"
        "and %[t], %[w], #0xff0000\n\t"
        "ldr %[t], [%[t1], %[t], lsr #14]\n\t"
        "eor %[crc], %[crc], %[t]\n\t"
        "mov %[t], %[w], lsr #24\n\t"
        "ldr %[t], [%[t0], %[t], lsl #2]\n\t"
        "eor %[crc], %[crc], %[t]\n\t"
        "cmp %[p], %[end]\n\t"
        "bne 1b\n\t"
        "b 4f\n"
        // A BL: its absolute target, (w << 2) in the low 26 bits, becomes
        // relative to the word's position plus 8 (p is past the word).
        "3:\n\t"
        "sub %[t], %[p], %[buf]\n\t"
        "add %[t], %[t], #4\n\t"
        "rsb %[t], %[t], %[w], lsl #2\n\t"
        "mov %[t], %[t], lsl #6\n\t"
        "mov %[t], %[t], lsr #8\n\t"
        "orr %[w], %[t], #0xeb000000\n\t"
        "str %[w], [%[p], #-4]\n\t"
        "b 2b\n"
        "4:"
        : [p] "+&r"(p), [crc] "+&r"(crc), [w] "=&r"(w), [t] "=&r"(t)
        : [end] "r"(end), [buf] "r"(buf), [t0] "r"(t0), [t1] "r"(t1), [t2] "r"(t2), [t3] "r"(t3)
        : "cc", "memory");
    return xz_crc32(end, size & 3, ~crc);
  }
#endif
  bcj_arm_decode(buf, size);
  return xz_crc32(buf, size, 0);
}

}  // namespace xz_internal
