// The .xz container in single-call mode: stream header, blocks, index and
// stream footer, read from one buffer that holds the whole stream.
//
//   stream header  magic FD 37 7A 58 5A 00, flags (2), CRC32 of the flags (4)
//   block ...      header (size byte, flags, optional sizes, filters,
//                  padding, CRC32), LZMA2 data, padding to 4, check
//   index          0x00, record count, (unpadded, uncompressed) per block,
//                  padding to 4, CRC32
//   stream footer  CRC32 (4), backward size (4), flags (2), "YZ"
//
// Since the whole input is in memory the parser is a straight sequence of
// steps over a cursor; every step checks that its bytes are there before it
// reads them, and a stream that ends early is XZ_DATA_ERROR.
#include "xz_private.h"

using xz_internal::lzma2_dec;

namespace {

constexpr uint8_t kHeaderMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t kFooterMagic[2] = {'Y', 'Z'};
constexpr uint32_t kStreamHeaderSize = 12;
constexpr uint32_t kStreamFooterSize = 12;

constexpr uint32_t kCheckNone = 0;
constexpr uint32_t kCheckCrc32 = 1;

constexpr uint64_t kFilterArm = 0x07;
constexpr uint64_t kFilterLzma2 = 0x21;

// The blocks as decoded, summed up so that the index can be compared with
// them without storing one record per block.
struct block_summary {
  uint64_t count;
  uint64_t unpadded_sum;
  uint64_t uncompressed_sum;
  uint32_t hash;  // CRC32 chained over every (unpadded, uncompressed) pair

  void add(uint64_t unpadded, uint64_t uncompressed) {
    uint8_t record[16];
    for (int i = 0; i < 8; ++i) {
      record[i] = uint8_t(unpadded >> (8 * i));
      record[8 + i] = uint8_t(uncompressed >> (8 * i));
    }
    ++count;
    unpadded_sum += unpadded;
    uncompressed_sum += uncompressed;
    hash = xz_crc32(record, sizeof record, hash);
  }

  bool operator==(const block_summary&) const = default;
};

// Input cursor.  Invariant: p <= end.
struct cursor {
  const uint8_t* p;
  const uint8_t* end;

  size_t left() const { return size_t(end - p); }
};

// A variable-length integer of the format: 7 bits per byte, low bits first,
// at most 9 bytes, and no superfluous trailing zero byte.
bool read_vli(cursor& c, uint64_t* value) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < 9; ++i) {
    if (c.p == c.end) return false;
    const uint8_t byte = *c.p++;
    v |= uint64_t(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      if (byte == 0 && i != 0) return false;
      *value = v;
      return true;
    }
  }
  return false;
}

bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

struct xz_dec {
  lzma2_dec* lzma2;
};

extern "C" struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t /*dict_max*/) {
  if (mode != XZ_SINGLE) return nullptr;
  auto* s = static_cast<xz_dec*>(early_alloc(int32_t(sizeof(xz_dec))));
  if (!s) return nullptr;
  void* state = early_alloc(int32_t(xz_internal::lzma2_state_size()));
  if (!state) {
    early_free(s);
    return nullptr;
  }
  s->lzma2 = xz_internal::lzma2_create(state);
  return s;
}

extern "C" void xz_dec_end(struct xz_dec* s) {
  if (!s) return;
  early_free(s->lzma2);
  early_free(s);
}

namespace {

xz_ret decode_stream_header(cursor& c, uint32_t* check, uint8_t flags[2]) {
  const size_t n = c.left() < sizeof kHeaderMagic ? c.left() : sizeof kHeaderMagic;
  if (!bytes_equal(c.p, kHeaderMagic, n)) return XZ_FORMAT_ERROR;
  if (c.left() < kStreamHeaderSize) return XZ_DATA_ERROR;
  if (xz_crc32(c.p + 6, 2, 0) != xz_env::load_le32(c.p + 8)) return XZ_DATA_ERROR;
  flags[0] = c.p[6];
  flags[1] = c.p[7];
  // The first flag byte is reserved; the second holds the check type in
  // its low four bits and reserved bits above.
  if (flags[0] != 0 || flags[1] > 0x0F) return XZ_OPTIONS_ERROR;
  *check = flags[1];
  if (*check != kCheckNone && *check != kCheckCrc32) return XZ_OPTIONS_ERROR;
  c.p += kStreamHeaderSize;
  return XZ_OK;
}

struct block_header {
  uint32_t size;
  bool has_compressed_size;
  bool has_uncompressed_size;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  bool arm_filter;
};

xz_ret decode_block_header(cursor& c, block_header* h) {
  h->size = (uint32_t(c.p[0]) + 1) * 4;
  if (c.left() < h->size) return XZ_DATA_ERROR;
  const uint8_t* const start = c.p;
  if (xz_crc32(start, h->size - 4, 0) != xz_env::load_le32(start + h->size - 4))
    return XZ_DATA_ERROR;

  const uint8_t flags = start[1];
  if (flags & 0x3C) return XZ_OPTIONS_ERROR;
  cursor f{start + 2, start + h->size - 4};

  h->has_compressed_size = flags & 0x40;
  h->has_uncompressed_size = flags & 0x80;
  if (h->has_compressed_size &&
      (!read_vli(f, &h->compressed_size) || h->compressed_size == 0))
    return XZ_DATA_ERROR;
  if (h->has_uncompressed_size && !read_vli(f, &h->uncompressed_size)) return XZ_DATA_ERROR;

  // Supported chains: LZMA2, or the ARM filter followed by LZMA2.
  const uint32_t filters = (flags & 0x03) + 1;
  if (filters > 2) return XZ_OPTIONS_ERROR;
  h->arm_filter = filters == 2;
  for (uint32_t i = 0; i < filters; ++i) {
    uint64_t id, props_size;
    if (!read_vli(f, &id) || !read_vli(f, &props_size)) return XZ_DATA_ERROR;
    if (props_size > f.left()) return XZ_DATA_ERROR;
    if (i + 1 < filters) {
      // A start offset for the branch filter is not supported.
      if (id != kFilterArm || props_size != 0) return XZ_OPTIONS_ERROR;
    } else {
      if (id != kFilterLzma2 || props_size != 1) return XZ_OPTIONS_ERROR;
      if (!xz_internal::lzma2_dict_props_valid(f.p[0])) return XZ_OPTIONS_ERROR;
    }
    f.p += props_size;
  }
  if (!all_zero(f.p, f.left())) return XZ_OPTIONS_ERROR;
  c.p += h->size;
  return XZ_OK;
}

xz_ret decode_block(lzma2_dec* lzma2, cursor& c, uint8_t*& out, uint8_t* out_end,
                    uint32_t check, block_summary* blocks) {
  block_header h{};
  xz_ret ret = decode_block_header(c, &h);
  if (ret != XZ_OK) return ret;

  const uint8_t* const data = c.p;
  uint8_t* const block_out = out;
  xz_internal::lzma2_io io{data, c.end, block_out, block_out, out_end, UINT64_MAX};
  if (h.has_compressed_size && h.compressed_size < c.left()) io.in_end = data + h.compressed_size;
  if (h.has_uncompressed_size) io.out_allowed = h.uncompressed_size;

  ret = xz_internal::lzma2_decode_block(lzma2, &io);
  if (ret != XZ_STREAM_END) return ret;

  const uint64_t compressed = uint64_t(io.in - data);
  const uint64_t uncompressed = uint64_t(io.out - block_out);
  if (h.has_compressed_size && compressed != h.compressed_size) return XZ_DATA_ERROR;
  if (h.has_uncompressed_size && uncompressed != h.uncompressed_size) return XZ_DATA_ERROR;
  c.p = io.in;
  out = io.out;

  // Block padding: zero bytes up to a multiple of four (the header's size
  // already is one).
  const size_t padding = size_t(0u - compressed) & 3;
  if (c.left() < padding || !all_zero(c.p, padding)) return XZ_DATA_ERROR;
  c.p += padding;

  uint32_t check_size = 0;
  if (check == kCheckCrc32) {
    // The check covers the filtered bytes: one pass does both.
    const uint32_t crc = h.arm_filter ? xz_internal::bcj_arm_decode_crc32(block_out, size_t(uncompressed))
                                      : xz_crc32(block_out, size_t(uncompressed), 0);
    check_size = 4;
    if (c.left() < 4 || crc != xz_env::load_le32(c.p)) return XZ_DATA_ERROR;
    c.p += 4;
  } else if (h.arm_filter) {
    xz_internal::bcj_arm_decode(block_out, size_t(uncompressed));
  }

  blocks->add(h.size + compressed + check_size, uncompressed);
  return XZ_OK;
}

// The index must describe exactly the blocks that were decoded.
xz_ret decode_index(cursor& c, const block_summary& blocks, uint64_t* index_size) {
  const uint8_t* const start = c.p;
  ++c.p;  // the index indicator, 0x00, already seen
  uint64_t count;
  if (!read_vli(c, &count) || count != blocks.count) return XZ_DATA_ERROR;
  block_summary listed{};
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded, uncompressed;
    if (!read_vli(c, &unpadded) || !read_vli(c, &uncompressed)) return XZ_DATA_ERROR;
    listed.add(unpadded, uncompressed);
  }
  if (!(listed == blocks)) return XZ_DATA_ERROR;
  const size_t padding = size_t(0u - size_t(c.p - start)) & 3;
  if (c.left() < padding + 4 || !all_zero(c.p, padding)) return XZ_DATA_ERROR;
  c.p += padding;
  if (xz_crc32(start, size_t(c.p - start), 0) != xz_env::load_le32(c.p)) return XZ_DATA_ERROR;
  c.p += 4;
  *index_size = uint64_t(c.p - start);
  return XZ_OK;
}

xz_ret decode_stream_footer(cursor& c, uint64_t index_size, const uint8_t flags[2]) {
  if (c.left() < kStreamFooterSize) return XZ_DATA_ERROR;
  const uint8_t* f = c.p;
  if (!bytes_equal(f + 10, kFooterMagic, sizeof kFooterMagic)) return XZ_DATA_ERROR;
  if (xz_crc32(f + 4, 6, 0) != xz_env::load_le32(f)) return XZ_DATA_ERROR;
  // The backward size counts the index in units of four bytes, minus one.
  if ((uint64_t(xz_env::load_le32(f + 4)) + 1) * 4 != index_size) return XZ_DATA_ERROR;
  if (f[8] != flags[0] || f[9] != flags[1]) return XZ_DATA_ERROR;
  c.p += kStreamFooterSize;
  return XZ_OK;
}

}  // namespace

extern "C" enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b) {
  if (b->in_pos > b->in_size || b->out_pos > b->out_size) return XZ_BUF_ERROR;
  cursor c{b->in + b->in_pos, b->in + b->in_size};
  uint8_t* out = b->out + b->out_pos;
  uint8_t* const out_end = b->out + b->out_size;

  uint32_t check;
  uint8_t flags[2];
  xz_ret ret = decode_stream_header(c, &check, flags);
  if (ret != XZ_OK) return ret;

  block_summary blocks{};
  for (;;) {
    if (c.left() == 0) return XZ_DATA_ERROR;
    if (c.p[0] == 0x00) break;  // the index indicator ends the blocks
    ret = decode_block(s->lzma2, c, out, out_end, check, &blocks);
    if (ret != XZ_OK) return ret;
  }

  uint64_t index_size;
  ret = decode_index(c, blocks, &index_size);
  if (ret != XZ_OK) return ret;
  ret = decode_stream_footer(c, index_size, flags);
  if (ret != XZ_OK) return ret;

  b->in_pos = size_t(c.p - b->in);
  b->out_pos = size_t(out - b->out);
  return XZ_STREAM_END;
}
