// What the decoder needs from its environment, in one place, so that the
// same files build for the host (tests, fuzzing, benchmarks) and for the
// image (freestanding A32, no alignment assumptions, MMU possibly off).
#ifndef XZ_XZ_ENV_H
#define XZ_XZ_ENV_H

#include <stddef.h>
#include <stdint.h>

// By its path: the decoder is built with its own directory only.
#include "../include/byte_order.h"

#if QUARN_HOST_BUILD
#include <string.h>
#else
extern "C" {
void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
}
#endif

// The decoder's allocator, supplied by whoever links it (the early heap, in
// the image and on the host): a block of size bytes aligned to 4, or NULL;
// freeing takes any block it returned.  The decoder allocates only in
// xz_dec_init() and frees only in xz_dec_end().
extern "C" {
void* early_alloc(int32_t size);
void early_free(void* block);
}

namespace xz_env {

// Word loads and stores that may touch any address are only used where the
// processor is known to allow unaligned accesses: on the host.  The image
// runs on processors that fault on them (or rotate the loaded word).
#if QUARN_HOST_BUILD && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
inline constexpr bool kUnalignedWords = true;
#else
inline constexpr bool kUnalignedWords = false;
#endif

// Whether the range decoder's tree bits are taken through masks rather than
// branches: faster where mispredicted branches cost many cycles and
// conditional moves are cheap (the host's processors).  The image's A32
// build keeps the branches, which its conditional execution makes short.
#if QUARN_HOST_BUILD && (defined(__x86_64__) || defined(__aarch64__))
inline constexpr bool kBranchlessBits = true;
#else
inline constexpr bool kBranchlessBits = false;
#endif

// Whether the decoder's hot loops are the A32 assembly versions (the range
// decoder's bits in xz_dec_lzma2.cpp, the match copy below, the branch
// filter with the CRC in xz_dec_bcj_arm.cpp): the image's build, and the
// unit tests built for 32-bit ARM, which run them under qemu-arm.  They
// keep the probabilities' bits branch-free through conditional execution,
// move the rare renormalisation out of line, and take fewer instructions
// than GCC's code for the same C++.  Inline assembly here is in GCC's
// default divided syntax (ldrneb, not ldrbne).
#if defined(__arm__) && !defined(__thumb__)
#define XZ_A32_ASM 1
#else
#define XZ_A32_ASM 0
#endif

// Whether the decoder prefetches a far match's source once most of its
// distance is known.  On the host `make bench` shows it about 3% faster on
// the 20 MiB mixed payload (speed against liblzma 1.24 with it, 1.20
// without) and no different on the test kernel.  The image's build leaves
// it out, where it would add instructions to every far match.
inline constexpr bool kPrefetch = kBranchlessBits;

using ::load_be16;
using ::load_be32;
using ::load_le32;

// Copies a match of len bytes from dist + 1 bytes back.  Source and
// destination overlap when the distance is shorter than the length; the
// copy must then repeat the bytes it has just written, so it goes forward
// and never reads a byte before it has been written.  Never writes past
// out + len.
inline void copy_match(uint8_t* out, uint32_t dist, uint32_t len) {
  const uint8_t* src = out - dist - 1;
#if XZ_A32_ASM
  // Two bytes to a step, each stored before the next is loaded, as a short
  // distance needs: three instructions a byte where GCC's loop takes five.
  uint32_t t;
  asm volatile(
      "tst %[len], #1\n\t"
      "ldrneb %[t], [%[src]], #1\n\t"
      "strneb %[t], [%[out]], #1\n\t"
      "movs %[len], %[len], lsr #1\n\t"
      "beq 2f\n"
      "1:\n\t"
      "ldrb %[t], [%[src]], #1\n\t"
      "strb %[t], [%[out]], #1\n\t"
      "ldrb %[t], [%[src]], #1\n\t"
      "strb %[t], [%[out]], #1\n\t"
      "subs %[len], %[len], #1\n\t"
      "bne 1b\n"
      "2:"
      : [out] "+&r"(out), [src] "+&r"(src), [len] "+&r"(len), [t] "=&r"(t)
      :
      : "cc", "memory");
#else
  if constexpr (kUnalignedWords) {
    if (dist == 0) {
      // A run of one byte: every load would wait for the store just made.
      __builtin_memset(out, *src, len);
      return;
    }
    if (dist >= 7) {
      // Eight bytes at a time are safe: each group's source lies wholly
      // before its destination.
      while (len >= 8) {
        uint64_t w;
        __builtin_memcpy(&w, src, 8);
        __builtin_memcpy(out, &w, 8);
        src += 8;
        out += 8;
        len -= 8;
      }
    }
  }
  // Byte by byte, in order (a short distance repeats what was just
  // written), four to a step to spread the loop's own cost.
  while (len >= 4) {
    out[0] = src[0];
    out[1] = src[1];
    out[2] = src[2];
    out[3] = src[3];
    out += 4;
    src += 4;
    len -= 4;
  }
  while (len != 0) {
    *out++ = *src++;
    --len;
  }
#endif
}

}  // namespace xz_env

#endif
