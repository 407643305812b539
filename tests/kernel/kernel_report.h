// Report output of the test kernel, shared by its report files: lines of
// text collected in a buffer and handed to the debug monitor over ARM
// semihosting (SYS_WRITE0), and byte loads for fields at any alignment.
#ifndef TESTS_KERNEL_KERNEL_REPORT_H
#define TESTS_KERNEL_KERNEL_REPORT_H

#include <stdint.h>

inline constexpr uint32_t semihost_sys_write0 = 0x04;
inline constexpr uint32_t semihost_sys_exit = 0x18;

inline uint32_t semihost_call(uint32_t operation, uint32_t argument) {
  register uint32_t r0 asm("r0") = operation;
  register uint32_t r1 asm("r1") = argument;
  // A debug monitor takes this as a supervisor call, which overwrites lr
  // when we run in supervisor mode.
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "lr", "cc", "memory");
  return r0;
}

// Byte loads only: with the MMU off an unaligned word load faults on older
// processors, and tree, tag and firmware fields may sit at any address.
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p + 4)) << 32 | load_le32(p); }

inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

// Collects report text and hands it to SYS_WRITE0 a buffer at a time.
struct report {
  char buffer[256];
  uint32_t length;
};

inline void flush(report& out) {
  out.buffer[out.length] = '\0';
  semihost_call(semihost_sys_write0, uint32_t(uintptr_t(out.buffer)));
  out.length = 0;
}

inline void put_char(report& out, char c) {
  if (out.length == sizeof out.buffer - 1) flush(out);
  out.buffer[out.length++] = c;
}

inline void put_text(report& out, const char* text) {
  while (*text) put_char(out, *text++);
}

inline void put_hex_digits(report& out, uint32_t value, int digits) {
  const char* hex = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) put_char(out, hex[(value >> shift) & 15]);
}

inline void put_hex(report& out, uint32_t value) {
  put_text(out, "0x");
  put_hex_digits(out, value, 8);
}

inline void begin_line(report& out) { put_text(out, "TEST-KERNEL: "); }

inline void end_line(report& out) {
  put_char(out, '\n');
  flush(out);
}

inline void put_line(report& out, const char* text) {
  begin_line(out);
  put_text(out, text);
  end_line(out);
}

inline bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7e; }

// CRC-32 as zlib and XZ compute it: reflected polynomial 0xedb88320, initial
// value and final xor 0xffffffff.
inline uint32_t crc32(const uint8_t* data, uint32_t length) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t crc = 0xffffffff;
  for (uint32_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffff;
}

#endif
