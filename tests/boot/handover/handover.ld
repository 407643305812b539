/*
 * Hand-over harness: linked at the address QEMU's generic loader puts it,
 * above QEMU's own device tree at the start of RAM and below the image.
 * The three parameter words lie at handover_params, written by the loader.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(handover_start)

handover_params = 0x407ff000;

SECTIONS
{
	.text 0x40800000 : {
		KEEP(*(.text.start))
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.bss (NOLOAD) : { *(.bss .bss.*) }
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}

ASSERT(handover_start == 0x40800000, "the harness must start at its first byte")
ASSERT(. <= 0x41000000, "the harness must end below the image at 0x41000000")
