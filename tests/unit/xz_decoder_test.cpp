// The single-call decoder against liblzma as the oracle, over streams that
// liblzma's encoder makes at test time, and against damaged and hand-made
// streams whose results are known.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decompress.h"
#include "common/early_heap_fixture.h"
#include "xz.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t kHeapSize = 0x10000;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

alignas(16) uint8_t test_heap[kHeapSize];

void reset_heap() { use_early_heap(test_heap, kHeapSize); }

struct decode_result {
  xz_ret ret;
  bytes out;         // the bytes produced (out_pos of them on success)
  bool guard_intact; // nothing written at or past the output bound
  size_t in_pos;
  size_t heap_used;
};

// Decodes into an area of out_size bytes followed by a guard region.
decode_result decode(const bytes& in, size_t out_size) {
  reset_heap();
  xz_crc32_init();
  bytes area(out_size + kGuard, kGuardByte);
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  EXPECT_NE(s, nullptr);
  decode_result r{};
  r.heap_used = alloc_next - heap_start;
  xz_buf b{in.data(), 0, in.size(), area.data(), 0, out_size};
  r.ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  EXPECT_EQ(alloc_count, 0);
  EXPECT_EQ(alloc_next, heap_start);
  EXPECT_LE(b.out_pos, out_size);
  r.guard_intact = true;
  for (size_t i = out_size; i < area.size(); ++i) r.guard_intact &= area[i] == kGuardByte;
  r.out.assign(area.begin(), area.begin() + b.out_pos);
  r.in_pos = b.in_pos;
  return r;
}

// --- inputs -----------------------------------------------------------------

bytes text_like(size_t n, uint32_t seed) {
  static const char* words[] = {"boot ", "image ", "kernel ", "cache ", "the ", "of ",
                                "section ", "0x8000 ", "\n", "memory "};
  std::mt19937 g(seed);
  bytes v;
  while (v.size() < n) {
    const char* w = words[g() % 10];
    v.insert(v.end(), w, w + strlen(w));
  }
  v.resize(n);
  return v;
}

bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  bytes v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

// Words that look like A32 code: many BL instructions, so that the branch
// filter changes a lot of them.
bytes arm_like(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  bytes v(n & ~size_t(3));
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    uint32_t w = g() % 3 == 0 ? 0xEB000000u | (g() % 4096) : 0xE1A00000u | (g() % 16);
    memcpy(&v[i], &w, 4);
  }
  return v;
}

// --- encoders -----------------------------------------------------------------

struct stream_spec {
  bool arm = true;
  lzma_check check = LZMA_CHECK_CRC32;
  uint32_t preset = 6;
  size_t block_size = 0;  // 0: one block; else the multi-block encoder
};

bytes encode(const bytes& in, const stream_spec& spec) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, spec.preset);
  lzma_filter filters[3];
  int n = 0;
  if (spec.arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &opt};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  bytes out(in.size() + in.size() / 2 + 65536);
  size_t pos = 0;
  if (spec.block_size == 0) {
    EXPECT_EQ(lzma_stream_buffer_encode(filters, spec.check, nullptr, in.data(), in.size(),
                                        out.data(), &pos, out.size()),
              LZMA_OK);
  } else {
    // The multi-threaded encoder cuts blocks and writes both sizes into
    // every block header, which the single-block encoder does not.
    lzma_mt mt{};
    mt.threads = 1;
    mt.block_size = spec.block_size;
    mt.filters = filters;
    mt.check = spec.check;
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_encoder_mt(&strm, &mt), LZMA_OK);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    pos = out.size() - strm.avail_out;
    lzma_end(&strm);
  }
  out.resize(pos);
  return out;
}

bytes liblzma_decode(const bytes& in, size_t out_size, lzma_ret* ret) {
  bytes out(out_size);
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  *ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size(),
                                   out.data(), &out_pos, out.size());
  out.resize(out_pos);
  return out;
}

uint32_t crc32_of(const uint8_t* p, size_t n) { return lzma_crc32(p, n, 0); }

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void put_vli(bytes& v, uint64_t x) {
  while (x >= 0x80) {
    v.push_back(uint8_t(x | 0x80));
    x >>= 7;
  }
  v.push_back(uint8_t(x));
}

// What wrap_block may get wrong on purpose.
struct block_lies {
  std::optional<uint64_t> declared_size;  // an uncompressed size in the block header
  uint64_t index_unpadded_extra = 0;      // added to the index's unpadded size
  uint64_t index_extra_records = 0;       // copies of the record added to the index
};

// Wraps raw LZMA2 data into a one-block stream with a CRC32 check of
// `content`, a matching index and footer.  The block header may list
// filters other than LZMA2 (filter_ids, each with no properties but the
// last, which gets dict_props).  Every CRC is right, lies included.
bytes wrap_block(const bytes& lzma2, const bytes& content, uint8_t check_type = 1,
                 std::vector<uint64_t> filter_ids = {0x21}, uint8_t dict_props = 16,
                 const block_lies& lies = {}) {
  bytes s = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, check_type, 0, 0, 0, 0};
  put_le32(&s[8], crc32_of(&s[6], 2));

  bytes header = {0, uint8_t((filter_ids.size() - 1) | (lies.declared_size ? 0x80 : 0))};
  if (lies.declared_size) put_vli(header, *lies.declared_size);
  for (size_t i = 0; i < filter_ids.size(); ++i) {
    put_vli(header, filter_ids[i]);
    if (i + 1 < filter_ids.size()) {
      header.push_back(0);
    } else {
      header.push_back(1);
      header.push_back(dict_props);
    }
  }
  while ((header.size() + 4) % 4) header.push_back(0);
  header[0] = uint8_t((header.size() + 4) / 4 - 1);
  header.resize(header.size() + 4);
  put_le32(&header[header.size() - 4], crc32_of(header.data(), header.size() - 4));
  s.insert(s.end(), header.begin(), header.end());
  s.insert(s.end(), lzma2.begin(), lzma2.end());
  while (s.size() % 4) s.push_back(0);  // block padding
  size_t check_size = 0;
  if (check_type == 1) {
    check_size = 4;
    s.resize(s.size() + 4);
    put_le32(&s[s.size() - 4], crc32_of(content.data(), content.size()));
  }

  bytes index = {0x00};
  put_vli(index, 1 + lies.index_extra_records);
  for (uint64_t i = 0; i <= lies.index_extra_records; ++i) {
    put_vli(index, header.size() + lzma2.size() + check_size + lies.index_unpadded_extra);
    put_vli(index, content.size());
  }
  while (index.size() % 4) index.push_back(0);
  index.resize(index.size() + 4);
  put_le32(&index[index.size() - 4], crc32_of(index.data(), index.size() - 4));
  s.insert(s.end(), index.begin(), index.end());

  bytes footer(12);
  put_le32(&footer[4], uint32_t(index.size() / 4 - 1));
  footer[8] = 0x00;
  footer[9] = check_type;
  footer[10] = 'Y';
  footer[11] = 'Z';
  put_le32(&footer[0], crc32_of(&footer[4], 6));
  s.insert(s.end(), footer.begin(), footer.end());
  return s;
}

// One uncompressed LZMA2 chunk (control 1: with dictionary reset, or 2).
bytes stored_chunk(const bytes& data, uint8_t control = 0x01) {
  bytes c = {control, uint8_t((data.size() - 1) >> 8), uint8_t(data.size() - 1)};
  c.insert(c.end(), data.begin(), data.end());
  return c;
}

// --- decoding agrees with liblzma ----------------------------------------------

struct oracle_case {
  const char* name;
  bytes data;
  stream_spec spec;
  size_t padding;  // stream padding appended after the footer
};

void PrintTo(const oracle_case& c, std::ostream* os) { *os << c.name; }

class DecoderOracle : public ::testing::TestWithParam<oracle_case> {};

TEST_P(DecoderOracle, MatchesLiblzmaExactly) {
  const oracle_case& c = GetParam();
  bytes stream = encode(c.data, c.spec);
  const size_t stream_size = stream.size();
  stream.resize(stream.size() + c.padding, 0);

  lzma_ret lret;
  const bytes expected = liblzma_decode(stream, c.data.size(), &lret);
  ASSERT_EQ(lret, LZMA_OK);
  ASSERT_EQ(expected, c.data);

  decode_result r = decode(stream, c.data.size());
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_TRUE(r.out == expected) << "decoded bytes differ";
  EXPECT_TRUE(r.guard_intact);
  EXPECT_EQ(r.in_pos, stream_size) << "bytes after the footer must not be consumed";
  EXPECT_LE(r.heap_used, 40u * 1024);
}

oracle_case mixed(const char* name, size_t n, stream_spec spec, size_t padding = 0) {
  bytes d = arm_like(n / 2, 7);
  bytes t = text_like(n - d.size(), 8);
  d.insert(d.end(), t.begin(), t.end());
  return {name, d, spec, padding};
}

// A random stretch repeated after 2.5 MiB of text: its matches have
// distances of 22 bits and more, whose 16 and more direct bits run through
// every part of the direct-bit decoding (a group of eight and a partial one).
oracle_case far_repeat(const char* name) {
  const bytes a = random_bytes(16384, 11);
  bytes d = a;
  const bytes t = text_like(5 << 19, 12);
  d.insert(d.end(), t.begin(), t.end());
  d.insert(d.end(), a.begin(), a.end());
  return {name, d, {}, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderOracle,
    ::testing::Values(
        oracle_case{"empty", {}, {}, 0},
        oracle_case{"one_byte", {0x42}, {}, 0},
        oracle_case{"one_byte_no_filter_no_check", {0x42}, {false, LZMA_CHECK_NONE}, 0},
        mixed("one_chunk", 40000, {}),
        mixed("many_chunks_arm_crc32", 5 << 20, {true, LZMA_CHECK_CRC32}),
        mixed("many_chunks_plain_none", 3 << 20, {false, LZMA_CHECK_NONE}),
        mixed("many_chunks_arm_none", 1 << 20, {true, LZMA_CHECK_NONE}),
        mixed("fast_preset", 1 << 20, {true, LZMA_CHECK_CRC32, 1}),
        oracle_case{"incompressible", random_bytes(3 << 20, 3), {}, 0},
        oracle_case{"arm_code_odd_size", arm_like(777777, 9), {true, LZMA_CHECK_CRC32}, 0},
        mixed("several_blocks_with_sizes", 2 << 20, {true, LZMA_CHECK_CRC32, 6, 300000}),
        mixed("several_blocks_no_check", 1 << 20, {false, LZMA_CHECK_NONE, 6, 100000}),
        mixed("stream_padding", 100000, {}, 8), far_repeat("far_repeat")),
    [](const auto& info) { return std::string(info.param.name); });

// --- damaged streams ------------------------------------------------------------

class DecoderDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    data = mixed("", 300000, {}).data;
    stream = encode(data, {});
    // Layout of a one-block stream from the single-block encoder.
    block_header = 12;
    const size_t header_size = (stream[block_header] + 1) * 4;
    lzma2_data = block_header + header_size;
    footer = stream.size() - 12;
    const size_t index_size = (size_t(stream[footer + 4]) + 1) * 4;
    index = footer - index_size;
    check = index - 4;
  }

  xz_ret decode_flipped(size_t at, uint8_t mask = 0x01) {
    bytes s = stream;
    s[at] ^= mask;
    decode_result r = decode(s, data.size());
    EXPECT_TRUE(r.guard_intact);
    return r.ret;
  }

  bytes data, stream;
  size_t block_header, lzma2_data, check, index, footer;
};

TEST_F(DecoderDamage, FlippedByteInEachFieldKind) {
  struct row {
    const char* field;
    size_t at;
    xz_ret want;
  } rows[] = {
      {"stream header magic", 0, XZ_FORMAT_ERROR},
      {"stream header magic, last byte", 5, XZ_FORMAT_ERROR},
      {"stream flags (CRC no longer matches)", 7, XZ_DATA_ERROR},
      {"stream header CRC", 9, XZ_DATA_ERROR},
      {"block header size", block_header, XZ_DATA_ERROR},
      {"block header filter id", block_header + 2, XZ_DATA_ERROR},
      {"block header CRC", lzma2_data - 1, XZ_DATA_ERROR},
      {"LZMA2 control byte", lzma2_data, XZ_DATA_ERROR},
      {"LZMA2 data", lzma2_data + 1000, XZ_DATA_ERROR},
      {"block check", check, XZ_DATA_ERROR},
      {"index record", index + 2, XZ_DATA_ERROR},
      {"index CRC", footer - 1, XZ_DATA_ERROR},
      {"footer CRC", footer, XZ_DATA_ERROR},
      {"footer backward size", footer + 4, XZ_DATA_ERROR},
      {"footer flags", footer + 9, XZ_DATA_ERROR},
      {"footer magic", footer + 11, XZ_DATA_ERROR},
  };
  for (const row& r : rows) EXPECT_EQ(decode_flipped(r.at), r.want) << r.field;
}

TEST_F(DecoderDamage, EveryTruncationIsCorrupt) {
  // Every prefix of a small stream, and the prefixes of a large one that
  // end at or around each field boundary.
  bytes small_data = text_like(5000, 1);
  bytes small = encode(small_data, {});
  for (size_t n = 0; n < small.size(); ++n) {
    bytes s(small.begin(), small.begin() + n);
    decode_result r = decode(s, small_data.size());
    EXPECT_EQ(r.ret, XZ_DATA_ERROR) << "prefix of " << n << " bytes";
    EXPECT_TRUE(r.guard_intact);
  }
  for (size_t boundary : {block_header, lzma2_data, check, index, footer}) {
    for (size_t n = boundary - 1; n <= boundary + 1; ++n) {
      bytes s(stream.begin(), stream.begin() + n);
      EXPECT_EQ(decode(s, data.size()).ret, XZ_DATA_ERROR) << "prefix of " << n;
    }
  }
}

TEST_F(DecoderDamage, WrongBlockCheck) {
  bytes s = stream;
  put_le32(&s[check], crc32_of(data.data(), data.size()) ^ 1);
  EXPECT_EQ(decode(s, data.size()).ret, XZ_DATA_ERROR);
}

TEST_F(DecoderDamage, OutputBoundTooSmall) {
  for (size_t room : {data.size() - 1, data.size() / 2, size_t(0)}) {
    decode_result r = decode(stream, room);
    EXPECT_EQ(r.ret, XZ_BUF_ERROR) << "room " << room;
    EXPECT_TRUE(r.guard_intact) << "room " << room;
  }
  // Exactly the right room is enough.
  EXPECT_EQ(decode(stream, data.size()).ret, XZ_STREAM_END);
}

TEST(DecoderOptions, UnsupportedChecksAndFilters) {
  const bytes data = text_like(10000, 2);
  for (lzma_check check : {LZMA_CHECK_CRC64, LZMA_CHECK_SHA256})
    EXPECT_EQ(decode(encode(data, {true, check}), data.size()).ret, XZ_OPTIONS_ERROR) << check;

  // Filters other than the ARM branch filter in front of LZMA2.
  for (lzma_vli id : {LZMA_FILTER_X86, LZMA_FILTER_ARMTHUMB, LZMA_FILTER_POWERPC}) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    lzma_filter filters[] = {{id, nullptr}, {LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    bytes out(data.size() + 4096);
    size_t pos = 0;
    ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(),
                                        data.size(), out.data(), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    EXPECT_EQ(decode(out, data.size()).ret, XZ_OPTIONS_ERROR) << "filter " << id;
  }
}

// --- hand-made streams ------------------------------------------------------------

TEST(DecoderCrafted, ContainerAndChunkRules) {
  const bytes a = text_like(300, 4);
  const bytes b = text_like(200, 5);
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes v;
    for (const bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const bytes end = {0x00};
  bytes ab = cat({a, b});

  struct row {
    const char* what;
    bytes stream;
    size_t room;
    xz_ret want;
  } rows[] = {
      {"stored chunks with and without reset", wrap_block(cat({stored_chunk(a), stored_chunk(b, 2), end}), ab),
       ab.size(), XZ_STREAM_END},
      {"dictionary reset in the middle", wrap_block(cat({stored_chunk(a), stored_chunk(b, 1), end}), ab),
       ab.size(), XZ_STREAM_END},
      {"first chunk without dictionary reset", wrap_block(cat({stored_chunk(a, 2), end}), a), a.size(),
       XZ_DATA_ERROR},
      {"undefined control byte", wrap_block(cat({stored_chunk(a), bytes{0x03}, end}), a), a.size(),
       XZ_DATA_ERROR},
      {"LZMA chunk without properties after a reset",
       wrap_block(cat({stored_chunk(a), bytes{0x80, 0, 0, 0, 4, 0, 0, 0, 0, 0}, end}), a), a.size() + 1,
       XZ_DATA_ERROR},
      {"chunk claims more than it holds",
       [&] {
         bytes lz = stored_chunk(a);
         lz[1] = 0x10;  // 4097 bytes claimed, 300 present
         return wrap_block(cat({lz, end}), a);
       }(),
       8192, XZ_DATA_ERROR},
      {"chunk larger than the output bound", wrap_block(cat({stored_chunk(a), end}), a), a.size() - 1,
       XZ_BUF_ERROR},
      // Without the end marker the decoder reads on into the check and the
      // index as if they were chunks; whatever it makes of them, the block
      // cannot come out right.
      {"missing end marker", wrap_block(stored_chunk(a), a), a.size() + 100000, XZ_DATA_ERROR},
      {"content does not match the check", wrap_block(cat({stored_chunk(a), end}), b), a.size(),
       XZ_DATA_ERROR},
      {"dictionary size property above 40", wrap_block(cat({stored_chunk(a), end}), a, 1, {0x21}, 41),
       a.size(), XZ_OPTIONS_ERROR},
      {"three filters", wrap_block(cat({stored_chunk(a), end}), a, 1, {0x07, 0x07, 0x21}), a.size(),
       XZ_OPTIONS_ERROR},
      {"LZMA2 not last", wrap_block(cat({stored_chunk(a), end}), a, 1, {0x21, 0x07}), a.size(),
       XZ_OPTIONS_ERROR},
      {"unknown check type 2", wrap_block(cat({stored_chunk(a), end}), a, 2), a.size(), XZ_OPTIONS_ERROR},
  };
  for (const row& r : rows) {
    decode_result res = decode(r.stream, r.room);
    EXPECT_EQ(res.ret, r.want) << r.what;
    EXPECT_TRUE(res.guard_intact) << r.what;
    if (r.want == XZ_STREAM_END) {
      EXPECT_EQ(res.out, ab) << r.what;
    }
  }
}

// Raw LZMA2 data (one LZMA chunk and the end marker) for `data`, encoded
// as if `dict` had been decoded just before it: its matches reach back
// into dict.  The first chunk resets the state but not the dictionary.
bytes lzma2_after(const bytes& dict, const bytes& data) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.preset_dict = dict.data();
  opt.preset_dict_size = uint32_t(dict.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes out(data.size() + 1024);
  size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos,
                                   out.size()),
            LZMA_OK);
  out.resize(pos);
  EXPECT_EQ(out[0], 0xC0);
  EXPECT_EQ(out.back(), 0x00);
  return out;
}

// Streams built to mislead the decoder.  Each must end in its result, and
// through the wrapper in its message, without a byte written past the
// output bound (a guard region follows it).
TEST(DecoderHostile, EachEndsInItsResultWithinTheBound) {
  const bytes a = text_like(600, 11);
  const bytes aa = [&] {
    bytes v = a;
    v.insert(v.end(), a.begin(), a.end());
    return v;
  }();
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes v;
    for (const bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const bytes stored_a = stored_chunk(a);
  const bytes end = {0x00};
  // The second copy of `a` coded as matches into the first.
  const bytes matches = lzma2_after(a, a);
  ASSERT_LT(matches.size(), a.size() / 4) << "the copy should be coded as matches";
  auto reset_first = [](bytes lz) {
    lz[0] = 0xE0;  // dictionary reset, new properties
    return lz;
  };
  // The chunk's sizes: bytes 1-2 are uncompressed size - 1 (low 16 bits),
  // bytes 3-4 compressed size - 1, big-endian.
  auto resized = [](bytes lz, int usize_delta, int csize_delta) {
    const uint32_t usize = (uint32_t(lz[1]) << 8 | lz[2]) + usize_delta;
    const uint32_t csize = (uint32_t(lz[3]) << 8 | lz[4]) + csize_delta;
    lz[1] = uint8_t(usize >> 8);
    lz[2] = uint8_t(usize);
    lz[3] = uint8_t(csize >> 8);
    lz[4] = uint8_t(csize);
    return lz;
  };
  constexpr char kCorrupt[] = "XZ-compressed data is corrupt";

  struct row {
    const char* what;
    bytes stream;
    size_t room;
    xz_ret want;
  } rows[] = {
      // The fixture itself: without a reset between them the matches
      // find their bytes.
      {"matches into the chunk before, no reset", wrap_block(cat({stored_a, matches}), aa), aa.size(),
       XZ_STREAM_END},
      {"dictionary reset in the middle, matches reach back across it",
       wrap_block(cat({stored_a, reset_first(matches)}), aa), aa.size(), XZ_DATA_ERROR},
      {"match distance beyond what has been written", wrap_block(reset_first(matches), a), a.size(),
       XZ_DATA_ERROR},
      {"declared size larger than the output bound",
       wrap_block(cat({stored_a, end}), a, 1, {0x21}, 16, {.declared_size = a.size() + 1}), a.size(),
       XZ_DATA_ERROR},
      {"declared size matching the data, data larger than the bound",
       wrap_block(cat({stored_a, end}), a, 1, {0x21}, 16, {.declared_size = a.size()}), a.size() - 1,
       XZ_BUF_ERROR},
      {"LZMA chunk claims more compressed bytes than the block holds",
       wrap_block(cat({stored_a, resized(matches, 0, 0x400)}), aa), aa.size(), XZ_DATA_ERROR},
      {"LZMA chunk claims one compressed byte more than it codes",
       wrap_block(cat({stored_a, resized(matches, 0, 1), end}), aa), aa.size(), XZ_DATA_ERROR},
      {"LZMA chunk claims 100 compressed bytes more than it codes",
       wrap_block(cat({stored_a, resized(matches, 0, 100), bytes(100, 0), end}), aa), aa.size(),
       XZ_DATA_ERROR},
      {"LZMA chunk claims one output byte more than it codes",
       wrap_block(cat({stored_a, resized(matches, 1, 0)}), aa), aa.size() + 1, XZ_DATA_ERROR},
      {"LZMA chunk claims one output byte less than it codes",
       wrap_block(cat({stored_a, resized(matches, -1, 0)}), aa), aa.size(), XZ_DATA_ERROR},
      {"stream ends inside a block",
       [&] {
         bytes s = wrap_block(cat({stored_a, matches}), aa);
         s.resize(12 + 12 + stored_a.size() + matches.size() / 2);
         return s;
       }(),
       aa.size(), XZ_DATA_ERROR},
      {"index lists another unpadded size",
       wrap_block(cat({stored_a, end}), a, 1, {0x21}, 16, {.declared_size = {}, .index_unpadded_extra = 4}), a.size(),
       XZ_DATA_ERROR},
      {"index lists a block more than the stream has",
       wrap_block(cat({stored_a, end}), a, 1, {0x21}, 16, {.declared_size = {}, .index_unpadded_extra = 0, .index_extra_records = 1}), a.size(),
       XZ_DATA_ERROR},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const decode_result res = decode(r.stream, r.room);
    EXPECT_EQ(res.ret, r.want);
    EXPECT_TRUE(res.guard_intact);
    if (r.want == XZ_STREAM_END) {
      EXPECT_TRUE(res.out == aa);
    }

    // The wrapper takes its bound from the size word behind the stream.
    bytes payload = r.stream;
    for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(r.room >> (8 * i)));
    bytes area(r.room + kGuard, kGuardByte);
    static std::vector<std::string> messages;
    messages.clear();
    reset_heap();
    const int result = xz_decompress_single(payload.data(), payload.size(), area.data(),
                                            [](const char* m) { messages.emplace_back(m); });
    EXPECT_EQ(result, r.want == XZ_STREAM_END ? 0 : -1);
    if (r.want == XZ_STREAM_END) {
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{kCorrupt});
    }
    EXPECT_TRUE(std::all_of(area.begin() + r.room, area.end(), [](uint8_t b) { return b == kGuardByte; }));
  }
}

// A chunk whose last 8 to 55 compressed bytes are garbage, with the input
// ending right behind it: whatever the symbols decoded there, none may read
// past the chunk, in its body or in its last symbols, which are decoded
// from a zero-padded copy (the input is an exact-size buffer, so
// AddressSanitizer sees any such read).
TEST(DecoderHostile, GarbageAtTheEndOfAChunkReadsNothingPastIt) {
  const bytes a = text_like(6000, 12);
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes lz(a.size() + 1024);
  size_t pos = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, a.data(), a.size(), lz.data(), &pos, lz.size()),
            LZMA_OK);
  lz.resize(pos);
  // One LZMA chunk (control, two sizes, properties, data) and the end.
  ASSERT_EQ(lz[0], 0xE0);
  const size_t csize = (size_t(lz[3]) << 8 | lz[4]) + 1;
  ASSERT_EQ(6 + csize + 1, lz.size());
  ASSERT_GT(csize, 100u);
  const bytes whole = wrap_block(lz, a);
  const size_t block_start = 12 + (size_t(whole[12]) + 1) * 4;
  ASSERT_TRUE(std::equal(lz.begin(), lz.end(), whole.begin() + block_start));
  const size_t cut = block_start + 6 + csize;
  for (uint32_t seed = 0; seed < 256; ++seed) {
    SCOPED_TRACE(seed);
    bytes in(whole.begin(), whole.begin() + cut);
    const bytes tail = random_bytes(8 + seed % 48, seed);
    std::copy(tail.begin(), tail.end(), in.end() - tail.size());
    in.shrink_to_fit();
    EXPECT_EQ(decode(in, a.size()).ret, XZ_DATA_ERROR);
  }
}

TEST(DecoderCrafted, IndexThatDoesNotMatchTheBlock) {
  const bytes a = text_like(100, 6);
  bytes s = wrap_block([&] {
    bytes lz = stored_chunk(a);
    lz.push_back(0x00);
    return lz;
  }(), a);
  ASSERT_EQ(decode(s, a.size()).ret, XZ_STREAM_END);
  // Rewrite the index's uncompressed size (with its CRC) so that only the
  // comparison with the decoded block can catch it.
  const size_t footer = s.size() - 12;
  const size_t index = footer - (size_t(s[footer + 4]) + 1) * 4;
  ASSERT_EQ(s[index + 3], 100);  // indicator, count, unpadded, uncompressed
  s[index + 3] = 99;
  const size_t index_size = footer - index;
  put_le32(&s[footer - 4], crc32_of(&s[index], index_size - 4));
  EXPECT_EQ(decode(s, a.size()).ret, XZ_DATA_ERROR);
}

TEST(DecoderCrafted, NotXzAtAll) {
  const bytes junk = {'n', 'o', 't', ' ', 'x', 'z', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode(junk, 100).ret, XZ_FORMAT_ERROR);
}

TEST(DecoderCrc32, KnownValues) {
  xz_crc32_init();
  const uint8_t check[] = "123456789";
  EXPECT_EQ(xz_crc32(check, 9, 0), 0xCBF43926u);
  EXPECT_EQ(crc32_lookup_table[1], 0x77073096u);
  EXPECT_EQ(crc32_lookup_table[255], 0x2D02EF8Du);
  // Continuing a CRC over a split buffer gives the whole buffer's CRC.
  EXPECT_EQ(xz_crc32(check + 4, 5, xz_crc32(check, 4, 0)), 0xCBF43926u);
}

TEST(DecoderInit, OnlySingleCallModeAndHeapRefusal) {
  reset_heap();
  EXPECT_EQ(xz_dec_init(static_cast<xz_mode>(1), 0), nullptr);
  // A heap too small for the state: NULL, and nothing stays allocated.
  heap_end = heap_start + 1024;
  EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
  EXPECT_EQ(alloc_count, 0);
  reset_heap();
}

}  // namespace
