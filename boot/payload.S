// The carried kernel: one XZ stream followed by the 4-byte little-endian
// count of the bytes it decompresses to.  The build passes the file
// (tools/make_payload.sh writes it) as PAYLOAD_FILE.
//
// No alignment: the stream follows the last read-only byte directly, so
// the size word behind it may lie at any address and is read byte by byte.

#ifndef PAYLOAD_FILE
#error "PAYLOAD_FILE must name the payload file (XZ stream + size word)"
#endif

	.section .kernel_payload, "a", %progbits
	.balign	1

	.globl	kernel_payload
	.globl	uncompressed_size_word
	.globl	kernel_payload_end
	.type	kernel_payload, %object
	.type	uncompressed_size_word, %object

kernel_payload:				// first byte of the XZ stream
	.incbin	PAYLOAD_FILE
kernel_payload_end:			// the byte after the size word

	// The last four bytes of the file.
	.set	uncompressed_size_word, kernel_payload_end - 4
	.size	uncompressed_size_word, 4
	.size	kernel_payload, uncompressed_size_word - kernel_payload
