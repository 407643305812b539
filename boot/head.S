// Start-up head: the first code of .text, reached through the branch at
// offset 0x20 of the boot header.
//
// Placeholder: the boot-loader road is not wired up yet, so an image entered
// by a boot loader stops here, spinning on a branch to itself.

	.syntax unified
	.arm
	.section .text.head, "ax", %progbits

	.globl	bare_entry
	.type	bare_entry, %function
bare_entry:
	b	bare_entry
	.size	bare_entry, . - bare_entry
