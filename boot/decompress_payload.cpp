// Decompression driver: unpacks the carried kernel to its load address.
#include <stddef.h>
#include <stdint.h>

#include "decompress.h"
#include "early_heap.h"
#include "halt.h"

// The payload: the XZ stream, then its 4-byte uncompressed size; the end
// symbol is the byte after the size word.  Both are reached through the
// global offset table, like the heap words and halt_with_message below.
extern "C" const uint8_t kernel_payload[];
extern "C" const uint8_t kernel_payload_end[];

extern "C" void decompress_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end) {
  ::heap_start = heap_start;
  ::heap_end = heap_end;

  early_puts("Uncompressing Quarn...");
  xz_decompress_single(kernel_payload, static_cast<size_t>(kernel_payload_end - kernel_payload), output,
                       halt_with_message);
  early_puts(" done, booting the kernel.\n");
}
