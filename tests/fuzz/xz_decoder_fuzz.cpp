// Feeds arbitrary bytes to the single-call decoder with a bounded output
// area and compares with liblzma wherever liblzma decodes the input.
//
// Input: two bytes choosing the output room (up to 64 KiB), then the
// stream.  The input and the output area are exact-size heap blocks, so
// AddressSanitizer reports any read or write past their ends.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/early_heap_fixture.h"
#include "xz.h"

namespace {
alignas(16) uint8_t fuzz_heap[0x10000];

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "mismatch with liblzma: %s\n", what);
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t room = size_t(data[0]) | size_t(data[1]) << 8;
  const size_t in_size = size - 2;
  std::unique_ptr<uint8_t[]> in(new uint8_t[in_size ? in_size : 1]);
  memcpy(in.get(), data + 2, in_size);
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);

  use_early_heap(fuzz_heap, sizeof fuzz_heap);
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) abort();
  xz_buf b{in.get(), 0, in_size, out.get(), 0, room};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  if (alloc_count != 0 || alloc_next != heap_start) abort();
  if (b.in_pos > in_size || b.out_pos > room) abort();

  std::unique_ptr<uint8_t[]> ref(new uint8_t[room ? room : 1]);
  uint64_t memlimit = 8u << 20;  // keeps each run fast; larger dictionaries are not compared
  size_t ref_in = 0, ref_out = 0;
  const lzma_ret lret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.get(), &ref_in,
                                                  in_size, ref.get(), &ref_out, room);
  if (lret == LZMA_OK) {
    // liblzma also knows checks and filters that we refuse by design.
    if (ret == XZ_OPTIONS_ERROR) return 0;
    if (ret != XZ_STREAM_END) fail("liblzma decoded a stream that we reject");
    if (b.out_pos != ref_out || memcmp(out.get(), ref.get(), ref_out) != 0)
      fail("different output");
    if (b.in_pos != ref_in) fail("different end of stream");
  }
  return 0;
}
