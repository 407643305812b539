/*
 * Cache check harness: linked at 0 and run wherever QEMU loads the raw
 * binary (RAM start + 0x10000).  Position independent without a GOT, so
 * nothing is fixed up.  The cache objects are laid out as in the image: the
 * enable routines, then the block that starts with the entries, the
 * dispatch and the table.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(cache_check_start)

SECTIONS
{
	.text 0 : {
		KEEP(*(.text.start))
		*(.text.cache_enable)
		cache_block_start = .;
		*cache_dispatch.o(.text.cache_block)
		*(.text.cache_block)
		cache_block_end = .;
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.got : { *(.got .got.plt .igot .igot.plt) }
	.rel.dyn : { *(.rel.dyn .rel.got .rel.data*) }
	.bss (NOLOAD) : ALIGN(8) {
		cache_check_bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		. += 0x2000;		/* the harness's own stack */
		cache_check_bss_end = .;
	}

	/*
	 * The image range that flat_section_table_build maps cacheable: from
	 * image_start to early_heap_end, as link addresses.  Stand-ins beyond the
	 * 256 MiB window above the RAM start, so that the table shows the range
	 * apart from the window.
	 */
	image_start = 0x14000000;
	early_heap_end = 0x15000000;

	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}

ASSERT(cache_check_start == 0, "the entry must be the first byte")
ASSERT(caches_enable == cache_block_start, "the cache block must start with the entries of cache_dispatch.o")
ASSERT(flat_section_table_build < cache_block_start && mmu_enable_common < cache_block_start,
       "the enable routines must lie before the cache block")
ASSERT(cache_block_end - cache_block_start <= 0x700, "the cache block must stay within 0x700 bytes")
ASSERT(SIZEOF(.got) == 0, "a GOT would need fixing up for the load address")
ASSERT(SIZEOF(.rel.dyn) == 0, "no run-time relocations")
