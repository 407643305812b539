// Early heap: a bump allocator over [heap_start, heap_end), the XZ
// decoder's only source of memory.  Blocks carry no header and start at
// multiples of 4.  The cursor moves on every request that is not negative,
// also on one that is refused, so after a refusal every later request is
// refused too until the last live block is freed.  A request that would end
// at or beyond heap_end is refused: the last byte of the heap is never
// handed out.  Freeing only counts blocks down and rewinds the cursor to
// heap_start when none is left.
#ifndef INCLUDE_EARLY_HEAP_H
#define INCLUDE_EARLY_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Heap state, in the zero-filled data (all 0 before the first use).
extern uintptr_t heap_start;  // first byte of the heap
extern uintptr_t heap_end;    // the byte after the heap
extern uintptr_t alloc_next;  // next free byte; 0 until the first allocation
extern int32_t alloc_count;   // live blocks

// Returns a block of size bytes, or NULL (size negative, or no room).
void* early_alloc(int32_t size);
// Releases a block obtained from early_alloc; the address is not examined.
void early_free(void* block);

#ifdef __cplusplus
}
#endif

#endif
