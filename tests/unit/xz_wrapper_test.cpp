// The single-call XZ wrapper over the real decoder, with streams made at test
// time by liblzma's encoder.  The output area is always exactly as large as
// the stream's trailing size word says, so AddressSanitizer catches a write
// past the bound the wrapper gives the decoder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decompress.h"
#include "common/early_heap_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kOutOfMemory[] = "XZ decompressor ran out of memory";
constexpr char kNotXz[] = "Input is not in the XZ format (wrong magic bytes)";
constexpr char kUnsupported[] = "Input was encoded with settings that are not supported by this XZ decoder";
constexpr char kCorrupt[] = "XZ-compressed data is corrupt";

// Something like A32 code: runs of ordinary instructions and BL instructions
// whose offsets the ARM branch filter rewrites.
Bytes kernel_like_data(size_t words) {
  Bytes out;
  uint32_t state = 0x1234567;
  for (size_t i = 0; i < words; ++i) {
    state = state * 1103515245 + 12345;
    uint32_t word;
    switch ((state >> 16) % 4) {
      case 0:
        word = 0xeb000000 | ((state >> 8) & 0xfff);  // bl to a nearby routine
        break;
      case 1:
        word = 0xe1a00000 | ((state >> 12) & 0xf) << 12 | ((state >> 20) & 0xf);  // mov rX, rY
        break;
      default:
        word = 0xe5900000 | (state & 0xff0fff);  // ldr with assorted registers and offsets
    }
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  return out;
}

// One .xz stream in the form of the carried kernel: a 32 MiB dictionary
// declared (far beyond the 64 KiB heap), the given check, and an optional
// branch filter before LZMA2.
Bytes xz_encode(const Bytes& data, lzma_check check, lzma_vli branch_filter) {
  lzma_options_lzma lzma2{};
  lzma_lzma_preset(&lzma2, 6);
  lzma2.dict_size = 32u << 20;
  std::vector<lzma_filter> filters;
  if (branch_filter != LZMA_VLI_UNKNOWN) filters.push_back({branch_filter, nullptr});
  filters.push_back({LZMA_FILTER_LZMA2, &lzma2});
  filters.push_back({LZMA_VLI_UNKNOWN, nullptr});

  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t out_pos = 0;
  const lzma_ret r = lzma_stream_buffer_encode(filters.data(), check, nullptr, data.data(), data.size(), out.data(),
                                               &out_pos, out.size());
  EXPECT_EQ(r, LZMA_OK);
  out.resize(out_pos);
  return out;
}

// The stream followed by its little-endian size word, as the payload is laid out.
Bytes with_size_word(Bytes stream, uint32_t size) {
  for (int b = 0; b < 4; ++b) stream.push_back(static_cast<uint8_t>(size >> (8 * b)));
  return stream;
}

// Where the last block's check field lies: just before the index, whose size
// the stream footer gives.
size_t block_check_offset(const Bytes& stream) {
  const uint8_t* footer = stream.data() + stream.size() - 12;
  uint32_t backward_size;
  std::memcpy(&backward_size, footer + 4, 4);
  const size_t index_size = (size_t(backward_size) + 1) * 4;
  return stream.size() - 12 - index_size - 4;
}

// Reporters: each records the message; one then unwinds out of the wrapper
// as a halt would never return, the other returns to see what the wrapper
// does next.
std::vector<std::string> g_messages;
struct Halted {};
void halting_reporter(const char* message) {
  g_messages.emplace_back(message);
  throw Halted{};
}
void returning_reporter(const char* message) { g_messages.emplace_back(message); }

class XzWrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new Bytes(kernel_like_data(48 * 1024));
    stream_ = new Bytes(xz_encode(*data_, LZMA_CHECK_CRC32, LZMA_FILTER_ARM));
  }
  static void TearDownTestSuite() {
    delete data_;
    delete stream_;
  }

  void SetUp() override {
    use_heap(heap_memory_.size());
    g_messages.clear();
  }
  void TearDown() override { use_early_heap(0, 0); }

  void use_heap(size_t size) { use_early_heap(heap_memory_.data(), size); }

  struct Outcome {
    bool returned = false;
    int result = 0;
    Bytes output;
  };

  // Runs the wrapper with an output area of exactly the size word's bytes.
  static Outcome decode(const Bytes& input, void (*reporter)(const char*)) {
    uint32_t room = 0;
    if (input.size() >= 4) std::memcpy(&room, input.data() + input.size() - 4, 4);
    std::unique_ptr<uint8_t[]> output(new uint8_t[room]);
    Outcome outcome;
    try {
      outcome.result = xz_decompress_single(input.data(), input.size(), output.get(), reporter);
      outcome.returned = true;
    } catch (const Halted&) {
    }
    outcome.output.assign(output.get(), output.get() + room);
    return outcome;
  }

  static const Bytes& data() { return *data_; }
  static const Bytes& stream() { return *stream_; }

 private:
  static Bytes* data_;
  static Bytes* stream_;
  alignas(16) std::array<uint8_t, 0x10000> heap_memory_{};
};

Bytes* XzWrapperTest::data_;
Bytes* XzWrapperTest::stream_;

TEST_F(XzWrapperTest, DecodesAnIntactStreamWithinTheHeap) {
  struct Case {
    const char* name;
    lzma_check check;
    lzma_vli branch_filter;
  };
  for (const Case& c : {Case{"CRC32, ARM filter, LZMA2", LZMA_CHECK_CRC32, LZMA_FILTER_ARM},
                        Case{"no check, LZMA2 alone", LZMA_CHECK_NONE, LZMA_VLI_UNKNOWN}}) {
    SCOPED_TRACE(c.name);
    use_heap(0x10000);
    const Bytes input = with_size_word(xz_encode(data(), c.check, c.branch_filter), data().size());
    const Outcome outcome = decode(input, halting_reporter);
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_TRUE(outcome.output == data()) << "decoded bytes differ";
    // Every block went back: the heap is empty again.
    EXPECT_EQ(alloc_count, 0);
    EXPECT_EQ(alloc_next, heap_start);
  }
}

TEST_F(XzWrapperTest, EveryFailureReachesTheReporterOnceWithItsMessage) {
  const Bytes& s = stream();
  const uint32_t size = data().size();
  auto flipped = [&](size_t offset) {
    Bytes b = s;
    b[offset] ^= 0x01;
    return with_size_word(b, size);
  };
  auto cut = [&](size_t length) { return with_size_word(Bytes(s.begin(), s.begin() + length), size); };

  struct Case {
    std::string name;
    Bytes input;
    const char* message;
    size_t heap_size = 0x10000;
  };
  const Case cases[] = {
      {"wrong magic", flipped(0), kNotXz},
      {"cut inside the block header", cut(14), kCorrupt},
      {"cut in the middle of the data", cut(s.size() / 2), kCorrupt},
      {"cut after the block", cut(block_check_offset(s) + 4), kCorrupt},
      {"last byte missing", cut(s.size() - 1), kCorrupt},
      {"flipped block CRC32", flipped(block_check_offset(s)), kCorrupt},
      {"flipped data byte", flipped(s.size() / 2), kCorrupt},
      {"size word one byte short", with_size_word(s, size - 1), kCorrupt},
      {"size word 0", with_size_word(s, 0), kCorrupt},
      // An intact stream that ends short of the size word would leave the
      // kernel's tail undecoded.
      {"size word one byte more", with_size_word(s, size + 1), kCorrupt},
      {"half the kernel", with_size_word(xz_encode(Bytes(data().begin(), data().begin() + size / 2),
                                                    LZMA_CHECK_CRC32, LZMA_FILTER_ARM), size), kCorrupt},
      {"stream without blocks", with_size_word(xz_encode({}, LZMA_CHECK_CRC32, LZMA_FILTER_ARM), size), kCorrupt},
      {"CRC64 check", with_size_word(xz_encode(data(), LZMA_CHECK_CRC64, LZMA_FILTER_ARM), size), kUnsupported},
      {"SHA-256 check", with_size_word(xz_encode(data(), LZMA_CHECK_SHA256, LZMA_FILTER_ARM), size), kUnsupported},
      {"x86 branch filter", with_size_word(xz_encode(data(), LZMA_CHECK_CRC32, LZMA_FILTER_X86), size), kUnsupported},
      {"heap too small for the decoder", with_size_word(s, size), kOutOfMemory, 1024},
  };
  for (const Case& c : cases) {
    for (auto reporter : {halting_reporter, returning_reporter}) {
      SCOPED_TRACE(c.name + (reporter == halting_reporter ? " (halting reporter)" : " (returning reporter)"));
      use_heap(c.heap_size);
      g_messages.clear();
      const Outcome outcome = decode(c.input, reporter);
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_messages[0], c.message);
      if (reporter == returning_reporter) {
        EXPECT_TRUE(outcome.returned);
        EXPECT_EQ(outcome.result, -1);
      }
      // Whatever failed, the decoder's blocks went back before the report.
      EXPECT_EQ(alloc_count, 0);
    }
  }
}

}  // namespace
