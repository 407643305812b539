// The early heap over a host buffer, for the host programs that run the
// decoder or the heap itself (unit tests, the fuzz target, the benchmark).
#ifndef TESTS_COMMON_EARLY_HEAP_FIXTURE_H
#define TESTS_COMMON_EARLY_HEAP_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#include "early_heap.h"

// Makes the size bytes at start the early heap, with nothing allocated, as
// the image leaves it before decompressing.  use_early_heap(0, 0) leaves no
// heap at all.
inline void use_early_heap(uintptr_t start, size_t size) {
  heap_start = start;
  heap_end = start + size;
  alloc_next = 0;
  alloc_count = 0;
}

template <typename T>
inline void use_early_heap(T* memory, size_t size) {
  use_early_heap(reinterpret_cast<uintptr_t>(memory), size);
}

#endif
