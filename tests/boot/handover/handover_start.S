// Hand-over harness: enters the image's uefi_handover_entry directly, in the
// processor states a UEFI firmware may leave, on QEMU's virt board.
//
// QEMU's generic loader puts the real image, a finished device tree, this
// harness and three parameter words in RAM and starts the harness at its
// first byte, in supervisor mode (virt) or in HYP mode (virt with
// virtualization=on), MMU and caches off.  The words at handover_params:
//   +0  case: 0 supervisor, MMU off     1 supervisor, MMU on
//             2 HYP, HYP MMU off        3 HYP, HYP MMU on
//   +4  running address of uefi_handover_entry in the image
//   +8  the device tree
// For cases 1 and 3 the harness turns on a flat identity map with the data
// and instruction caches first (short descriptors through TTBR0; LPAE
// blocks through HTTBR; in HYP mode also HSCTLR.TE, which the entry has to
// clear).  Then it calls the entry as the UEFI stub does:
// r0 = KERNEL_ADDR, r1 = the tree, r2 = the tree's size (its big-endian
// totalsize).  The entry never returns; the test kernel reports.
//
// Text goes out over semihosting; a wrong start mode or a return from the
// entry ends the run with a FAIL line and exit status 1.

	.syntax unified
	.arm

#include "../../common/semihosting.h"

#define MODE_MASK	0x1f
#define MODE_SVC	0x13
#define MODE_HYP	0x1a

// The kernel area: a 2 MiB-aligned base plus 0x8000, with room below for
// the image's section table and 32 MiB above for the kernel.
#define KERNEL_ADDR	0x44008000

// Control register bits (SCTLR and HSCTLR alike): M, C, I.
#define CTRL_M		(1 << 0)
#define CTRL_C		(1 << 2)
#define CTRL_I		(1 << 12)
#define HSCTLR_TE	(1 << 30)

	.section .text.start, "ax", %progbits
	.global	handover_start
	.type	handover_start, %function
handover_start:
	ldr	sp, =handover_stack_top
	ldr	r0, =handover_params
	ldmia	r0, {r4, r5, r6}		// case, entry, tree

	// The start mode the case needs: HYP for cases 2 and 3.
	mrs	r0, cpsr
	and	r0, r0, #MODE_MASK
	cmp	r4, #2
	movlo	r1, #MODE_SVC
	movhs	r1, #MODE_HYP
	cmp	r0, r1
	ldrne	r0, =wrong_mode_text
	bne	fail

	cmp	r4, #1
	bleq	svc_mmu_on
	cmp	r4, #3
	bleq	hyp_mmu_on

	ldr	r1, =entering_text
	semihosting_write0

	ldr	r0, =KERNEL_ADDR
	mov	r1, r6
	ldr	r2, [r6, #4]			// totalsize, big-endian
	rev	r2, r2
	blx	r5
	ldr	r0, =returned_text
fail:
	mov	r1, r0
	semihosting_write0
	semihosting_exit SEMIHOSTING_EXIT_FAILURE
	.ltorg
	.size	handover_start, . - handover_start

// Supervisor mode: a first-level table of 4096 sections mapping each MiB to
// itself, all access allowed (AP 0b11), domain 0; write-back cacheable
// (C, B) from 1 GiB up (RAM on virt), uncached below (the devices).
// DACR: domain 0 manager.  Changes r0-r3.
	.type	svc_mmu_on, %function
svc_mmu_on:
	ldr	r0, =svc_table
	mov	r1, #0
1:	mov	r2, r1, lsl #20
	orr	r2, r2, #0xc00			// AP: full access
	orr	r2, r2, #0x2			// section
	cmp	r1, #0x400
	orrhs	r2, r2, #0xc			// C, B
	str	r2, [r0, r1, lsl #2]
	add	r1, r1, #1
	cmp	r1, #4096
	blo	1b
	dsb
	mov	r1, #0
	mcr	p15, 0, r1, c2, c0, 2		// TTBCR: short descriptors, TTBR0 only
	mcr	p15, 0, r0, c2, c0, 0		// TTBR0
	mov	r1, #3
	mcr	p15, 0, r1, c3, c0, 0		// DACR: domain 0 manager
	mcr	p15, 0, r1, c8, c7, 0		// TLBIALL
	dsb
	isb
	mrc	p15, 0, r1, c1, c0, 0		// SCTLR
	orr	r1, r1, #(CTRL_M | CTRL_C)
	orr	r1, r1, #CTRL_I
	mcr	p15, 0, r1, c1, c0, 0
	isb
	bx	lr
	.size	svc_mmu_on, . - svc_mmu_on

// HYP mode: four 1 GiB level-1 block entries (long descriptors) mapping
// the 4 GiB to themselves: AF (bit 10), inner shareable (SH 0b11, bits
// 9:8), AP[1] (bit 6, read as one in HYP mode), attribute 0 (normal memory,
// write-back) from 1 GiB up and attribute 1 (device) for the first GiB.
// HTCR: T0SZ 0 (32-bit input, start at level 1), walks inner and outer
// write-back (IRGN0, ORGN0 0b01), inner shareable (SH0 0b11).  Changes
// r0-r3.
	.type	hyp_mmu_on, %function
hyp_mmu_on:
	ldr	r0, =hyp_table
	mov	r1, #0
	mov	r3, #0
1:	mov	r2, r1, lsl #30
	orr	r2, r2, #0x740			// AF, SH, AP[1]
	orr	r2, r2, #0x1			// block
	cmp	r1, #0
	orreq	r2, r2, #(1 << 2)		// AttrIndx 1: device
	str	r2, [r0, r1, lsl #3]		// low word
	add	r2, r0, r1, lsl #3
	str	r3, [r2, #4]			// high word: output address bits 39:32 zero
	add	r1, r1, #1
	cmp	r1, #4
	blo	1b
	dsb
	ldr	r1, =0x000004ff			// HMAIR0: attr0 normal write-back, attr1 device nGnRE
	mcr	p15, 4, r1, c10, c2, 0
	ldr	r1, =0x80003500			// HTCR
	mcr	p15, 4, r1, c2, c0, 2
	mov	r1, #0
	mcrr	p15, 4, r0, r1, c2		// HTTBR
	mcr	p15, 4, r1, c8, c7, 0		// TLBIALLH
	dsb
	isb
	// HSCTLR: M, C, I, and TE (exceptions to HYP mode in Thumb state), which
	// the entry must clear before its A32 vectors take the hypercall.
	mrc	p15, 4, r1, c1, c0, 0
	orr	r1, r1, #(CTRL_M | CTRL_C)
	orr	r1, r1, #CTRL_I
	orr	r1, r1, #HSCTLR_TE
	mcr	p15, 4, r1, c1, c0, 0
	isb
	bx	lr
	.ltorg
	.size	hyp_mmu_on, . - hyp_mmu_on

	.section .rodata, "a", %progbits
wrong_mode_text:
	.asciz	"HANDOVER: FAIL started in the wrong mode for this case\n"
entering_text:
	.asciz	"HANDOVER: entering uefi_handover_entry\n"
returned_text:
	.asciz	"HANDOVER: FAIL uefi_handover_entry returned\n"

	.section .bss, "aw", %nobits
	.balign	16384
svc_table:
	.space	16384
	.balign	32
hyp_table:
	.space	32
	.balign	8
	.space	4096
handover_stack_top:
