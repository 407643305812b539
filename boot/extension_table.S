// Extension table for boot loaders, found through the boot header (magic
// "EEEE" at 0x34, offset at 0x38).  Entries of 32-bit words: the entry's
// length in words (counting the length and the tag), a four-character tag
// (first character in the lowest byte), then the values.  A zero word ends
// the table.  The image itself never reads it.
//
// KERNEL_BSS, the bytes the carried kernel occupies beyond its decompressed
// image (its own zero-initialised data), comes from the build.

#include "image_layout.h"

#ifndef KERNEL_BSS
#error "KERNEL_BSS must be defined: the carried kernel's bytes beyond its image"
#endif

	.section .extension_table, "a", %progbits
	.balign	4

	.globl	extension_table
	.type	extension_table, %object
extension_table:
	// "KLSZ": where the kernel's size is and how much memory it needs.
klsz_entry:
	.long	(klsz_entry_end - klsz_entry) / 4
	.ascii	"KLSZ"
	.long	uncompressed_size_word	// offset of the 4-byte size word
	.long	KERNEL_BSS		// bytes beyond the decompressed kernel
	.long	KERNEL_RAM_OFFSET	// the kernel's distance from the RAM start
	.long	EARLY_HEAP_SIZE
klsz_entry_end:
	.long	0			// end of the table
	.size	extension_table, . - extension_table
