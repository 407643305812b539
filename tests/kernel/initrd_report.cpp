// The initrd that /chosen names: "quarn,initrd-start" and "quarn,initrd-end",
// 64-bit big-endian each, the end one past the last byte.
//
// The caller has checked the tree's blocks and walk, so this walk trusts
// the offsets it checked; reads are still byte loads (the MMU is off) and
// stay inside the structure block.
#include "initrd_report.h"

namespace {

constexpr uint32_t fdt_begin_node = 1;
constexpr uint32_t fdt_end_node = 2;
constexpr uint32_t fdt_prop = 3;
constexpr uint32_t fdt_end = 9;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool same_text(const uint8_t* a, const char* b) {
  for (; *b; ++a, ++b)
    if (*a != uint8_t(*b)) return false;
  return *a == 0;
}

uint32_t text_length(const uint8_t* p) {
  uint32_t n = 0;
  while (p[n]) ++n;
  return n;
}

// CRC-32 as zlib computes it.
uint32_t crc32(const uint8_t* data, uint32_t length) {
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

struct line_writer {
  char* at;
  char* end;  // room for the NUL stays
  void text(const char* s) {
    while (*s && at < end) *at++ = *s++;
  }
  void hex(uint32_t value) {
    text("0x");
    for (int shift = 28; shift >= 0; shift -= 4) {
      const uint32_t digit = (value >> shift) & 15;
      if (at < end) *at++ = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
    }
  }
};

// One property of /chosen, 8 bytes long when found.
struct property {
  const uint8_t* value = nullptr;
  uint32_t length = 0;
};

}  // namespace

bool initrd_report_line(const uint8_t* tree, char (&line)[initrd_report_line_size]) {
  const uint8_t* block = tree + be32(tree + 8);
  const uint8_t* strings = tree + be32(tree + 12);
  const uint32_t struct_size = be32(tree + 20) >= 17 ? be32(tree + 36) : be32(tree + 4) - be32(tree + 8);

  property start, end;
  uint32_t depth = 0;
  bool in_chosen = false;
  for (uint32_t pos = 0; pos + 4 <= struct_size;) {
    const uint32_t token = be32(block + pos);
    pos += 4;
    if (token == fdt_begin_node) {
      ++depth;
      in_chosen = depth == 2 && same_text(block + pos, "chosen");
      pos = (pos + text_length(block + pos) + 1 + 3) & ~3u;
    } else if (token == fdt_end_node) {
      if (depth == 2) in_chosen = false;
      --depth;
    } else if (token == fdt_prop) {
      const uint32_t length = be32(block + pos);
      const uint8_t* name = strings + be32(block + pos + 4);
      pos += 8;
      if (in_chosen && depth == 2) {
        if (same_text(name, "quarn,initrd-start")) start = {block + pos, length};
        if (same_text(name, "quarn,initrd-end")) end = {block + pos, length};
      }
      pos = (pos + length + 3) & ~3u;
    } else if (token == fdt_end) {
      break;
    }
  }
  if (start.value == nullptr && end.value == nullptr) return false;

  line_writer out = {line, line + initrd_report_line_size - 1};
  const char* bad = nullptr;
  uint32_t first = 0, last = 0;
  if (start.value == nullptr) {
    bad = "no quarn,initrd-start";
  } else if (end.value == nullptr) {
    bad = "no quarn,initrd-end";
  } else if (start.length != 8 || end.length != 8) {
    bad = "not 8 bytes";
  } else if (be32(start.value) != 0 || be32(end.value) != 0) {
    bad = "above 4 GiB";
  } else {
    first = be32(start.value + 4);
    last = be32(end.value + 4);
    if (last < first) bad = "end before start";
    else if (last - first > initrd_report_max_size) bad = "too large";
  }
  if (bad) {
    out.text("initrd bad ");
    out.text(bad);
  } else {
    out.text("initrd start=");
    out.hex(first);
    out.text(" end=");
    out.hex(last);
    out.text(" crc=");
    out.hex(crc32(reinterpret_cast<const uint8_t*>(uintptr_t(first)), last - first));
  }
  *out.at = '\0';
  return true;
}
