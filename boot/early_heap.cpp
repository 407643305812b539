// Early heap: its contract is in early_heap.h.
#include "early_heap.h"

#include <stddef.h>

extern "C" {

// All four are 0 until decompress_payload sets the bounds.
uintptr_t heap_start;
uintptr_t heap_end;
uintptr_t alloc_next;
int32_t alloc_count;

void* early_alloc(int32_t size) {
  if (size < 0) return nullptr;

  uintptr_t p = alloc_next != 0 ? alloc_next : heap_start;
  const uintptr_t pad = (0 - p) & 3;  // up to the next multiple of 4

  // On a 32-bit machine a heap high in the address space and a large request
  // can carry the block's end past the top.  The cursor then stops at the
  // top, which is at or beyond heap_end like after any refused request.
  if (pad + static_cast<uintptr_t>(size) > UINTPTR_MAX - p) {
    alloc_next = UINTPTR_MAX;
    return nullptr;
  }

  p += pad;
  alloc_next = p + static_cast<uintptr_t>(size);
  if (alloc_next >= heap_end) return nullptr;

  ++alloc_count;
  return reinterpret_cast<void*>(p);
}

void early_free(void*) {
  if (--alloc_count == 0) alloc_next = heap_start;
}

}  // extern "C"
