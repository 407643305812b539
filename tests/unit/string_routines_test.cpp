// The boot image's own string and memory routines (quarn_ prefixed on the
// host).  What matters beyond the usual semantics: results as unsigned byte
// differences, the exact overlap behaviour of memcpy and memmove, nothing
// read past a bound, and any alignment.  Buffers that must not be read past
// are exact-size heap allocations, so AddressSanitizer reports an over-read.
#include "string_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// n bytes on the heap with nothing readable behind them.
std::unique_ptr<char[]> exact_copy(const std::string& bytes) {
  auto p = std::make_unique<char[]>(bytes.size());
  std::memcpy(p.get(), bytes.data(), bytes.size());
  return p;
}

TEST(StringRoutinesTest, ComparisonsReturnTheUnsignedByteDifference) {
  struct Case {
    std::string a, b;
    int memcmp_n;  // bytes memcmp compares
    int memcmp_result;
    int strcmp_result;
  };
  const Case cases[] = {
      {"\x80", "\x01", 1, 127, 127},
      {"a", "b", 1, -1, -1},
      {"b", "a", 1, 1, 1},
      {"\xff", std::string(1, '\0'), 1, 255, 255},
      {std::string(1, '\0'), "\xff", 1, -255, -255},
      {"abc", "abc", 4, 0, 0},
      {"abX", "abY", 0, 0, 'X' - 'Y'},  // n = 0 compares nothing
      {"ab", "abc", 2, 0, -'c'},        // strcmp sees the NUL against 'c'
      {std::string("a\0x", 3), std::string("a\0y", 3), 3, 'x' - 'y', 0},  // strcmp stops at the NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(quarn_memcmp(c.a.data(), c.b.data(), c.memcmp_n), c.memcmp_result);
    EXPECT_EQ(quarn_strcmp(c.a.c_str(), c.b.c_str()), c.strcmp_result);
  }
}

TEST(StringRoutinesTest, MemcmpStopsAtTheFirstDifference) {
  // Reading on after the difference would run off the exact-size buffers.
  auto a = exact_copy("abX");
  auto b = exact_copy("acY");
  EXPECT_EQ(quarn_memcmp(a.get(), b.get(), 1000), 'b' - 'c');
}

TEST(StringRoutinesTest, MemcpyCopiesExactlyNBytesAtAnyAlignment) {
  for (size_t n = 0; n <= 33; ++n) {
    for (size_t src_offset : {0, 1, 3}) {
      for (size_t dst_offset : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " src+" << src_offset << " dst+" << dst_offset);
        std::vector<uint8_t> src(64), dst(64, 0xee);
        std::iota(src.begin(), src.end(), uint8_t{1});
        EXPECT_EQ(quarn_memcpy(&dst[dst_offset], &src[src_offset], n), &dst[dst_offset]);
        for (size_t i = 0; i < dst.size(); ++i) {
          const bool inside = i >= dst_offset && i < dst_offset + n;
          ASSERT_EQ(dst[i], inside ? src[src_offset + i - dst_offset] : 0xee) << "byte " << i;
        }
      }
    }
  }
}

// memcpy reads each byte before it writes it and goes upwards, so with the
// destination below the source it moves overlapping areas correctly at
// every distance; memmove relies on that.
TEST(StringRoutinesTest, MemcpyMovesDownOverlappingAreas) {
  for (size_t distance = 1; distance <= 9; ++distance) {
    for (size_t n : {1, 7, 8, 15, 16, 23}) {
      SCOPED_TRACE(testing::Message() << "distance=" << distance << " n=" << n);
      std::vector<uint8_t> buf(40);
      std::iota(buf.begin(), buf.end(), uint8_t{0});
      std::vector<uint8_t> expected = buf;
      std::memmove(&expected[1], &expected[1 + distance], n);
      quarn_memcpy(&buf[1], &buf[1 + distance], n);
      EXPECT_EQ(buf, expected);
    }
  }
}

TEST(StringRoutinesTest, MemmoveHandlesEveryOverlap) {
  struct Case {
    int dst, src, n;
  };
  // Offsets into a 32-byte buffer.
  const Case cases[] = {
      {1, 0, 4},  {0, 1, 4},  // the two five-byte cases below, inside a bigger buffer
      {3, 3, 10},             // d equal to s
      {1, 0, 27}, {0, 5, 27}, {9, 2, 20}, {2, 9, 20},  // overlaps longer than one group
      {20, 0, 10}, {0, 20, 10},                        // no overlap, either direction
      {5, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dst=" << c.dst << " src=" << c.src << " n=" << c.n);
    std::vector<uint8_t> buf(32);
    std::iota(buf.begin(), buf.end(), uint8_t{0x40});
    std::vector<uint8_t> expected = buf;
    std::memmove(&expected[c.dst], &expected[c.src], c.n);
    EXPECT_EQ(quarn_memmove(&buf[c.dst], &buf[c.src], c.n), &buf[c.dst]);
    EXPECT_EQ(buf, expected);
  }

  uint8_t up[5] = {0x61, 0x62, 0x63, 0x64, 0x65};
  quarn_memmove(up + 1, up, 4);
  EXPECT_EQ(std::vector<uint8_t>(up, up + 5), (std::vector<uint8_t>{0x61, 0x61, 0x62, 0x63, 0x64}));
  uint8_t down[5] = {0x61, 0x62, 0x63, 0x64, 0x65};
  quarn_memmove(down, down + 1, 4);
  EXPECT_EQ(std::vector<uint8_t>(down, down + 5), (std::vector<uint8_t>{0x62, 0x63, 0x64, 0x65, 0x65}));
}

TEST(StringRoutinesTest, MemsetStoresTheLowByteOfC) {
  struct Case {
    int c;
    size_t offset, n;
    uint8_t stored;
  };
  for (const Case& k : {Case{0x1ff, 1, 5, 0xff}, Case{0, 3, 9, 0}, Case{-1, 0, 16, 0xff}, Case{0x41, 7, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "c=" << k.c << " n=" << k.n);
    std::vector<uint8_t> buf(24, 0x5a);
    EXPECT_EQ(quarn_memset(&buf[k.offset], k.c, k.n), &buf[k.offset]);
    for (size_t i = 0; i < buf.size(); ++i) {
      const bool inside = i >= k.offset && i < k.offset + k.n;
      ASSERT_EQ(buf[i], inside ? k.stored : 0x5a) << "byte " << i;
    }
  }
}

TEST(StringRoutinesTest, LengthsNeverReadPastTheBound) {
  struct Case {
    std::string bytes;  // the whole readable buffer, NUL included where there is one
    size_t maxlen;
    size_t expected;
  };
  const Case cases[] = {
      {"abcdef", 3, 3},                       // six-byte string: the bytes from s + 3 on are not read
      {std::string("ab\0", 3), 3, 2},         // shorter string
      {"abc", 0, 0},                          // maxlen 0 reads nothing
      {std::string("\xff\x80\0", 3), 10, 2},  // high bytes are not terminators
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // Only the bytes up to the bound (or the NUL) exist.
    const size_t readable = std::min(c.bytes.size(), c.maxlen);
    auto s = exact_copy(c.bytes.substr(0, readable));
    EXPECT_EQ(quarn_strnlen(s.get(), c.maxlen), c.expected);
  }
  for (const std::string& s : {std::string(""), std::string("a"), std::string("\xff\x01 x")}) {
    auto p = exact_copy(std::string(s.c_str(), s.size() + 1));
    EXPECT_EQ(quarn_strlen(p.get()), s.size());
  }
}

TEST(StringRoutinesTest, MemchrFindsAnyByteValueWithinN) {
  const std::string bytes("a\0b\xff" "Ac", 6);
  auto s = exact_copy(bytes);
  struct Case {
    int c;
    size_t n;
    int expected;  // index, or -1 for NULL
  };
  for (const Case& k : {Case{0, 6, 1}, Case{0xff, 6, 3}, Case{0x141, 6, 4}, Case{'c', 6, 5}, Case{'c', 5, -1},
                        Case{'a', 0, -1}, Case{'z', 6, -1}}) {
    SCOPED_TRACE(testing::Message() << "c=" << k.c << " n=" << k.n);
    void* found = quarn_memchr(s.get(), k.c, k.n);
    EXPECT_EQ(found, k.expected < 0 ? nullptr : s.get() + k.expected);
  }
}

TEST(StringRoutinesTest, StrchrFindsTheFirstAndStrrchrTheLastMatch) {
  struct Case {
    std::string s;
    int c;
    int first, last;  // indexes, -1 for NULL
  };
  const Case cases[] = {
      {"hello", 'l', 2, 3},
      {"hello", 0x16c, 2, 3},  // only the low 8 bits of c count
      {"hello", 0, 5, 5},      // the terminating NUL takes part
      {"", 0, 0, 0},
      {"hello", 'z', -1, -1},
      {"\xff" "a\xff", 0xff, 0, 2},
      {"", 'a', -1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.s) + " c=" + std::to_string(k.c));
    auto s = exact_copy(std::string(k.s.c_str(), k.s.size() + 1));
    EXPECT_EQ(quarn_strchr(s.get(), k.c), k.first < 0 ? nullptr : s.get() + k.first);
    EXPECT_EQ(quarn_strrchr(s.get(), k.c), k.last < 0 ? nullptr : s.get() + k.last);
  }
}

}  // namespace
