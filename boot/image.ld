/*
 * Layout of the boot image.  Linked at 0; every section lies in the file at
 * the offset equal to its address, so the file is at the same time a raw
 * image for boot loaders and a PE32 image whose RVAs are file offsets.
 *
 *   0x0000  .headers      boot header, PE32 headers, zero fill
 *   0x1000  .text         start-up head (bare_entry first), the rest of the
 *                         code, extension_table, read-only data, then
 *                         kernel_payload and uncompressed_size_word with no
 *                         alignment, zero fill to a 4 KiB boundary
 *           .data         the GOT, then the initialised data, zero fill to a
 *                         multiple of 512: the file ends here (image_end)
 *   image_end             zero-filled data (.bss, COMMON)        not in the
 *                         4 KiB stack, its top is stack_top      file
 *                         64 KiB early heap, up to early_heap_end
 *
 * The PE header values (boot/image_header.S) are the symbols defined at the
 * end of this file.
 */

#include "image_layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(bare_entry)

SECTIONS
{
	image_start = 0;

	.headers 0 : {
		KEEP(*(.headers))
	}

	.text 0x1000 : {
		text_start = .;
		/*
		 * The start-up head and the routines it runs, in this order:
		 * the head with its self-relocation (the copy starts at
		 * placement_check), the cache enable routines, the common
		 * tail, the block of cache routines that a write-back runs,
		 * the kernel entry, the HYP stub.
		 */
		KEEP(*(.text.head))
		cache_enable_start = .;
		KEEP(*(.text.cache_enable))
		fixup_start = .;
		KEEP(*(.text.fixup))
		cache_block_start = .;
		/* The entries, the dispatch, the table and the disable routines
		 * first, then the clean routines of the family files. */
		KEEP(*cache_dispatch.o(.text.cache_block))
		KEEP(*(.text.cache_block))
		cache_block_end = .;
		KEEP(*(.text.kernel_entry))
		handover_start = .;
		KEEP(*(.text.kernel_entry.handover))
		handover_end = .;
		KEEP(*(.text.hyp))
		hyp_stub_end = .;
		*(.text .text.*)
		/* Veneers and interworking glue that the linker makes. */
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt)
		KEEP(*(.extension_table))
		*(.rodata .rodata.*)
		rodata_end = .;
		KEEP(*(.kernel_payload))
		payload_section_end = .;
		. = ALIGN(0x1000);
		text_end = .;
	} =0

	.data : {
		data_start = .;
		/*
		 * The GOT: one word per object or routine whose address -fpic
		 * code takes through the table.  The start-up head adds the
		 * load displacement to every word from got_start to got_end.
		 */
		got_start = .;
		*(.got .igot)
		got_end = .;
		/*
		 * The three reserved words a dynamic linker would use; the
		 * table's base symbol points here.  Unused in a static image,
		 * so outside the range the start-up head fixes up.
		 */
		*(.got.plt .igot.plt)
		/*
		 * Initialised pointers in read-only data would keep their link
		 * addresses: only the GOT is relocated at run time.
		 */
		data_rel_ro_start = .;
		*(.data.rel.ro .data.rel.ro.*)
		data_rel_ro_end = .;
		*(.data .data.*)
		. = ALIGN(512);
		image_end = .;
	} =0

	.bss image_end (NOLOAD) : {
		zero_data_start = .;
		/*
		 * The UEFI stub runs before this area is cleared, so its
		 * globals must lie in .data: it is built with
		 * -fno-zero-initialized-in-bss, which keeps zero-initialised
		 * globals there, but a global without an initialiser still
		 * lands here.  Collected first, to be asserted empty.
		 */
		stub_zero_data_start = .;
		*[/]uefi[/]*.o(.bss .bss.* COMMON)
		stub_zero_data_end = .;
		*(.bss .bss.* COMMON)
		/* The stack top must be 8-byte aligned for calls. */
		. = ALIGN(8);
		zero_data_end = .;
	}

	.stack zero_data_end (NOLOAD) : {
		. += STACK_SIZE;
		stack_top = .;
	}

	.early_heap stack_top (NOLOAD) : {
		. += EARLY_HEAP_SIZE;
		early_heap_end = .;
	}

	/*
	 * Relocation records for run time (dynamic or IFUNC ones) could not
	 * be applied: the image's only run-time fix-up is the GOT's.  Placed
	 * here to be asserted empty.
	 */
	.rel.dyn : { *(.rel.dyn .rel.iplt .rel.got .rel.data*) }

	/* Sections that are not loaded. */
	.comment 0 : { *(.comment) }
	.ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_str 0 : { *(.debug_str) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_loc 0 : { *(.debug_loc) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_frame 0 : { *(.debug_frame) }

	/*
	 * Unwind tables: nothing unwinds (no exceptions), and the image must
	 * not carry them.  Everything else not placed above is an error
	 * (the link uses --orphan-handling=error).
	 */
	/DISCARD/ : {
		*(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*)
		*(.note.GNU-stack)
	}
}

/* Values of the PE32 headers. */
text_size = text_end - text_start;
data_raw_size = image_end - data_start;
/* .data's virtual size runs to the end of the early heap: see above. */
data_virtual_size = ALIGN(early_heap_end - data_start, 512);
pe_image_size = data_start + data_virtual_size;

ASSERT(SIZEOF(.headers) == 0x1000, "the headers must fill exactly 0x0000-0x0fff")
ASSERT(text_start == 0x1000, ".text must start at 0x1000 (SizeOfHeaders, BaseOfCode)")
ASSERT(bare_entry == text_start, "bare_entry (.text.head) must be the first instruction of .text")
ASSERT(extension_table >= text_start && extension_table < rodata_end, "extension_table must lie in .text before the payload")
ASSERT(kernel_payload == rodata_end, "kernel_payload must follow the last read-only byte directly")
ASSERT(kernel_payload_end == payload_section_end, "the payload must be the last thing in .text before the zero fill")
ASSERT(uncompressed_size_word == kernel_payload_end - 4, "uncompressed_size_word must be the last 4 bytes of the payload")
ASSERT(kernel_payload_end > kernel_payload + 4, "the payload holds no XZ stream")
ASSERT(data_start == text_end && data_start % 0x1000 == 0, ".data must start at the 4 KiB boundary after .text")
ASSERT(got_start == data_start, "the GOT must come first in .data")
ASSERT((got_end - got_start) % 4 == 0, "the GOT must hold whole 32-bit words")
ASSERT(data_rel_ro_end == data_rel_ro_start, "no initialised pointers in read-only data: they would not be relocated (use code or the GOT)")
ASSERT(SIZEOF(.rel.dyn) == 0, "the image must need no run-time relocation records (static link, no IFUNC)")
ASSERT(image_end % 512 == 0, "the file must end at a multiple of 512 (FileAlignment)")
ASSERT(stub_zero_data_end == stub_zero_data_start, "the UEFI stub must have no zero-filled data: it is cleared only after the hand-over (give the global an initialiser)")
ASSERT(zero_data_start == image_end, "the zero-filled data must start at the image end")
ASSERT(stack_top == zero_data_end + STACK_SIZE && stack_top % 8 == 0, "the 4 KiB stack must follow the zero-filled data")
ASSERT(early_heap_end == stack_top + EARLY_HEAP_SIZE, "the early heap must follow the stack")
ASSERT(pe_image_size >= early_heap_end && pe_image_size < early_heap_end + 512, "SizeOfImage must end within 512 bytes above the early heap's end: the firmware must allocate the heap with the image")
ASSERT(uefi_image_entry >= text_start && uefi_image_entry < rodata_end, "the PE entry point must lie in the code")

/* Placement of the start-up head's code. */
ASSERT(placement_check % 32 == 0, "placement_check (the start of a self-relocated copy) must be 32-byte aligned")
ASSERT(kernel_entry_vectors % 32 == 0 && hyp_vector_table % 32 == 0, "HYP vector tables must be 32-byte aligned")
ASSERT(relocation_end <= startup_fixup, "the self-relocation code must lie before startup_fixup")
ASSERT(startup_fixup == fixup_start && startup_layout_words > startup_fixup && startup_layout_words < cache_block_start, "startup_fixup must open .text.fixup, with startup_layout_words after it: a kernel may end at startup_fixup, overwriting all before it, so what runs or is read after decompression lies at or after it")
ASSERT(cache_enable_start >= placement_check && startup_layout_words >= placement_check, "code that runs after a self-relocation must lie in the copy (at or after placement_check)")
ASSERT(cache_block_start >= startup_fixup && cache_block_end <= startup_fixup + RELOCATION_CLEARANCE, "the cache routines a write-back runs must lie within RELOCATION_CLEARANCE bytes after startup_fixup: a self-relocation copies to more than that above it")
ASSERT(caches_enable == cache_block_start && cache_op_dispatch > caches_enable && processor_cache_table > cache_op_dispatch, "the cache block must begin with its entries, the dispatch and the processor table")
ASSERT(kernel_entry_vectors >= cache_block_end && kernel_jump > kernel_entry_vectors, "the kernel entry must follow the cache routines")
ASSERT(hyp_vector_table >= startup_fixup && hyp_mode_prepare >= startup_fixup, "the HYP stub must lie at or after startup_fixup: the kernel may overwrite what lies before")

/*
 * The UEFI hand-over writes back, before anything is turned off, all code
 * that runs with the MMU and data cache off: one stretch from startup_fixup
 * to hyp_stub_end.  Within it, in this order: cache_op_dispatch, the
 * processor table, the disable and clean routines, kernel_entry_vectors
 * with its HYP MMU-off step, kernel_jump, uefi_handover_entry, then the HYP
 * stub with its vectors, handler and vector-base request.
 */
ASSERT(caches_off_v7 > processor_cache_table && cache_clean_v7 > caches_off_v7 && cache_clean_v7 < cache_block_end, "the disable routines, then the clean routines, must follow the processor table inside the cache block")
ASSERT(kernel_entry_vectors < cache_block_end + 32 && hyp_vector_table < handover_end + 32, "only alignment fill may lie between the cache block, the kernel entry, the hand-over entry and the HYP stub")
ASSERT(uefi_handover_entry == handover_start && handover_end > handover_start, "uefi_handover_entry must open .text.kernel_entry.handover")
ASSERT(kernel_entry_hyp_mmu_off > kernel_entry_vectors && kernel_jump > kernel_entry_hyp_mmu_off && handover_start > kernel_jump, "the kernel entry (vectors, HYP MMU-off step, kernel_jump) must precede the hand-over entry")
ASSERT(startup_fixup < cache_block_start && cache_op_dispatch < processor_cache_table && processor_cache_table < cache_block_end, "the write-back stretch must begin with the common tail, the dispatch and the processor table")
ASSERT(hyp_vector_table >= handover_end && hyp_call_handler > hyp_vector_table && hyp_vector_base_request > hyp_vector_table && hyp_vector_base_request < hyp_stub_end, "the HYP stub must follow the hand-over entry, inside the write-back stretch")
