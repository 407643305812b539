// String and memory routines, one byte access at a time.
//
// These loops must stay loops of byte accesses: the compiler would otherwise
// recognise the copy and fill loops and replace them with calls to memcpy,
// memset or memmove, which here would be calls to themselves.  The pragma
// turns that recognition off for this file (-ffreestanding alone does not).
// Wider accesses are not an issue on the target: its pointers have unknown
// alignment and the processor has no unaligned word access, so the compiler
// cannot merge byte accesses.  Check with a disassembly of the object: the
// only loads and stores of data are ldrb and strb.
#include "string_routines.h"

#include <stdint.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

extern "C" {

size_t QUARN_STRING_ROUTINE(strlen)(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}

size_t QUARN_STRING_ROUTINE(strnlen)(const char* s, size_t maxlen) {
  size_t n = 0;
  while (n < maxlen && s[n] != '\0') ++n;
  return n;
}

void* QUARN_STRING_ROUTINE(memset)(void* d, int c, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(d);
  const unsigned char value = static_cast<unsigned char>(c);
  for (size_t i = 0; i < n; ++i) p[i] = value;
  return d;
}

// Groups of eight bytes, then four, two and one as the low bits of n say.
// Each byte is read and then written before the next one is read: memmove
// relies on this for overlapping areas with d below s.
void* QUARN_STRING_ROUTINE(memcpy)(void* d, const void* s, size_t n) {
  unsigned char* dp = static_cast<unsigned char*>(d);
  const unsigned char* sp = static_cast<const unsigned char*>(s);
  for (size_t groups = n >> 3; groups != 0; --groups) {
    dp[0] = sp[0];
    dp[1] = sp[1];
    dp[2] = sp[2];
    dp[3] = sp[3];
    dp[4] = sp[4];
    dp[5] = sp[5];
    dp[6] = sp[6];
    dp[7] = sp[7];
    dp += 8;
    sp += 8;
  }
  if (n & 4) {
    dp[0] = sp[0];
    dp[1] = sp[1];
    dp[2] = sp[2];
    dp[3] = sp[3];
    dp += 4;
    sp += 4;
  }
  if (n & 2) {
    dp[0] = sp[0];
    dp[1] = sp[1];
    dp += 2;
    sp += 2;
  }
  if (n & 1) dp[0] = sp[0];
  return d;
}

void* QUARN_STRING_ROUTINE(memmove)(void* d, const void* s, size_t n) {
  if (d == s) return d;
  if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s)) {
    return QUARN_STRING_ROUTINE(memcpy)(d, s, n);
  }
  // d above s: copy from the top, so an overlapping source is read before
  // the copy reaches it.
  unsigned char* dp = static_cast<unsigned char*>(d);
  const unsigned char* sp = static_cast<const unsigned char*>(s);
  for (size_t i = n; i != 0; --i) dp[i - 1] = sp[i - 1];
  return d;
}

int QUARN_STRING_ROUTINE(memcmp)(const void* a, const void* b, size_t n) {
  const unsigned char* pa = static_cast<const unsigned char*>(a);
  const unsigned char* pb = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
  }
  return 0;
}

void* QUARN_STRING_ROUTINE(memchr)(const void* s, int c, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(s);
  const unsigned char value = static_cast<unsigned char>(c);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == value) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

int QUARN_STRING_ROUTINE(strcmp)(const char* a, const char* b) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (;; ++pa, ++pb) {
    if (*pa != *pb) return static_cast<int>(*pa) - static_cast<int>(*pb);
    if (*pa == '\0') return 0;
  }
}

// Each byte is compared with c before it is tested for the NUL, so c = 0
// finds the terminating NUL.
char* QUARN_STRING_ROUTINE(strchr)(const char* s, int c) {
  const unsigned char value = static_cast<unsigned char>(c);
  for (;; ++s) {
    if (static_cast<unsigned char>(*s) == value) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

char* QUARN_STRING_ROUTINE(strrchr)(const char* s, int c) {
  const unsigned char value = static_cast<unsigned char>(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (static_cast<unsigned char>(*s) == value) last = s;
    if (*s == '\0') return const_cast<char*>(last);
  }
}

}  // extern "C"
