// Decoding speed of our single-call decoder against liblzma's single-buffer
// decoder, on the same streams, in one run; median of several runs each.
//
//   decode_bench [kernel-file ...]
//
// Without arguments it uses the two generated payloads only; every file
// given is compressed the way the image build compresses the kernel
// (CRC32, ARM branch filter, LZMA2 with a 32 MiB dictionary).
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <time.h>
#include <vector>

#include "common/early_heap_fixture.h"
#include "xz.h"

namespace {

using bytes = std::vector<uint8_t>;
alignas(16) uint8_t bench_heap[0x10000];

bytes compress(const bytes& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME);
  opt.dict_size = 32u << 20;
  lzma_filter filters[] = {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes out(in.size() + in.size() / 2 + 65536);
  size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(), &pos,
                                out.size()) != LZMA_OK) {
    fprintf(stderr, "compression failed\n");
    exit(1);
  }
  out.resize(pos);
  return out;
}

// A kernel-like mix: A32-looking code with many calls, text, tables of
// small numbers and some incompressible stretches.
bytes mixed_payload(size_t n) {
  std::mt19937 g(12345);
  bytes v;
  v.reserve(n);
  static const char* words[] = {"device ", "memory ", "kernel ", "init ", "driver ", "error: ", "\n", "0x"};
  while (v.size() < n) {
    switch (g() % 8) {
      case 0: case 1: case 2: case 3:
        for (int i = 0; i < 256; ++i) {
          uint32_t w = g() % 4 == 0 ? 0xEB000000u | (g() & 0xFFFF) : 0xE0000000u | (g() % 0x1000000 & 0x0FF0F0FF);
          for (int k = 0; k < 4; ++k) v.push_back(uint8_t(w >> (8 * k)));
        }
        break;
      case 4: case 5:
        for (int i = 0; i < 200; ++i) {
          const char* w = words[g() % 8];
          v.insert(v.end(), w, w + strlen(w));
        }
        break;
      case 6:
        for (int i = 0; i < 512; ++i) v.push_back(uint8_t(g() % 8));
        break;
      default:
        for (int i = 0; i < 256; ++i) v.push_back(uint8_t(g()));
    }
  }
  v.resize(n);
  return v;
}

bytes random_payload(size_t n) {
  std::mt19937 g(54321);
  bytes v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

// The thread's own processor time, not the wall clock: on a shared
// machine the time the thread waits for a processor would swamp the
// difference being measured.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(const char* name, const bytes& data, int runs) {
  const bytes stream = compress(data);
  bytes out(data.size());
  std::vector<double> ours, ref;
  size_t heap_peak = 0;
  for (int r = 0; r < runs; ++r) {
    use_early_heap(bench_heap, sizeof bench_heap);
    double t0 = thread_seconds();
    xz_crc32_init();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    heap_peak = alloc_next - heap_start;
    xz_buf b{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
    xz_ret ret = xz_dec_run(s, &b);
    xz_dec_end(s);
    ours.push_back(thread_seconds() - t0);
    if (ret != XZ_STREAM_END || b.out_pos != data.size() || out != data) {
      fprintf(stderr, "%s: our decoder failed (%d)\n", name, ret);
      exit(1);
    }

    t0 = thread_seconds();
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    lzma_ret lret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                              out.data(), &out_pos, out.size());
    ref.push_back(thread_seconds() - t0);
    if (lret != LZMA_OK || out_pos != data.size()) {
      fprintf(stderr, "%s: liblzma failed (%d)\n", name, lret);
      exit(1);
    }
  }
  const double mb = double(data.size()) / 1e6;
  const double ours_mbs = mb / median(ours), ref_mbs = mb / median(ref);
  printf("%-24s %8.2f MB -> %7.2f MB   ours %8.1f MB/s   liblzma %8.1f MB/s   ratio %.2f   heap peak %zu bytes\n",
         name, double(stream.size()) / 1e6, mb, ours_mbs, ref_mbs, ours_mbs / ref_mbs, heap_peak);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = 7;
  for (int i = 1; i < argc; ++i) {
    FILE* f = fopen(argv[i], "rb");
    if (!f) {
      fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    bytes data;
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(uint8_t(c));
    fclose(f);
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    run(name.c_str(), data, runs);
  }
  run("mixed-20MiB", mixed_payload(20u << 20), runs);
  run("incompressible-8MiB", random_payload(8u << 20), runs);
  return 0;
}
