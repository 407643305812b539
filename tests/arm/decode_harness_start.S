// Entry of the bare-metal decode check: QEMU starts here in SVC mode with
// the MMU and caches off.  Sets up the 4 KiB stack, clears the zero-filled
// data as the image's start-up head does, and runs harness_main, which ends
// the emulation through semihosting.

	.syntax	unified
	.arm

	.section .text.harness_entry, "ax", %progbits
	.globl	harness_entry
	.type	harness_entry, %function
harness_entry:
	ldr	sp, =harness_stack_top
	ldr	r0, =harness_bss_start
	ldr	r1, =harness_bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	bl	harness_main
	// harness_main does not return; should it, spin like a halt so the
	// run ends by the script's timeout as a failure.
2:	b	2b
	.size	harness_entry, . - harness_entry
	.ltorg
