// Decompression of the carried kernel.
#ifndef INCLUDE_DECOMPRESS_H
#define INCLUDE_DECOMPRESS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes the carried kernel to output, with [heap_start, heap_end) as the
// early heap.  Returns only when the kernel lies decoded whole at output;
// any failure ends in halt_with_message.
void decompress_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end);

// Decodes one XZ stream, followed by its 4-byte little-endian uncompressed
// size, from input[0, input_length) into output, which must have room for
// that many bytes.  Returns 0 when the stream decodes to exactly that many;
// a stream that decodes to fewer or more is corrupt.  On failure it passes
// one message to reporter, which is not expected to return (-1 if it does).
int xz_decompress_single(const uint8_t* input, size_t input_length, uint8_t* output,
                         void (*reporter)(const char* message));

#ifdef __cplusplus
}
#endif

#endif
