/*
 * Bare-metal decode check, run under qemu-system-arm -M virt (RAM from
 * 0x40000000, -m 512).  QEMU loads this ELF at its link address and puts its
 * device tree at the start of RAM, below it; nothing is relocated, so the
 * GOT words of the -fpic objects hold their final addresses already.
 *
 *   0x40200000  code, read-only data, payload, data, GOT, zero-filled data
 *               4 KiB stack (as the image has), its top is the heap start
 *               64 KiB early heap
 *   next 4 KiB  output area, up to the end of RAM
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(harness_entry)

SECTIONS
{
	.text 0x40200000 : {
		KEEP(*(.text.harness_entry))
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
	}
	.rodata : {
		*(.rodata .rodata.*)
		KEEP(*(.kernel_payload))
	}
	.data : {
		*(.data .data.*)
		*(.got.plt .igot.plt .got .igot)
	}
	.bss (NOLOAD) : ALIGN(4) {
		harness_bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(4);
		harness_bss_end = .;
	}

	. = ALIGN(8);
	harness_stack_bottom = .;
	. += 0x1000;
	harness_stack_top = .;
	harness_heap_start = .;
	. += 0x10000;
	harness_heap_end = .;

	. = ALIGN(0x1000);
	harness_output = .;
	harness_ram_end = 0x40000000 + 512 * 1024 * 1024;
}

ASSERT(harness_output < harness_ram_end, "decode harness does not fit into RAM")
