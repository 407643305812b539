// Cache and MMU control for ARMv7 and for the ARMv6 processors that use the
// CPUID scheme (ARM1176, ARM11 MPCore): caches on, with an identity-mapped
// MMU where the processor has a virtual memory system, and the write-back,
// by line where the processor has no whole-cache operation.  Register
// contract: see cache_dispatch.S.
//
// Barriers are the CP15 operations: the ARMv6 processors of this family
// have no DSB or ISB instruction.  On ARMv7 the CP15 forms are undefined
// while CP15BEN (bit 5) is clear in the control register of the running
// mode: SCTLR, or HSCTLR in HYP mode, where clean and disable run when a
// UEFI firmware starts the image in HYP mode with its HYP MMU on.  So each
// routine first sets that bit (v7_barriers_on) and only then uses them;
// later writes of SCTLR here keep bit 5 as it is.
#include "arm_sysregs.h"

	.syntax	unified
	.arm

	.section .text.cache_enable, "ax", %progbits
	.balign	4

// caches_on_v7: with VMSA (ID_MMFR0[3:0] != 0) builds the identity map
// (attribute 0x0E: cacheable sections executable) and turns the MMU on with
// domain 0 client, so that access permissions and execute-never apply, and
// short descriptors through TTBR0 only (TTBCR EAE, PD0 and N clear).
// Without VMSA only the caches go on; no table, no TLB operation.
// SCTLR: TRE (28) and A (1) clear; C, bits 3-5, I, RR, U (0x40503C) set;
// M with VMSA.
// In: r4 = kernel load address, lr = return address.
// Changes r0-r3, r6, r9-r11, flags.
func caches_on_v7
	vmsa	.req r11
	sctlr	.req r0

	mov	r6, lr
	bl	v7_barriers_on
	sysreg_read vmsa, ID_MMFR0
	ands	vmsa, vmsa, #ID_MMFR0_VMSA_MASK
	movne	r1, #0x0E
	blne	flat_section_table_build	// r0 = table address
	mov	r10, r0				// kept for TTBR0
	mov	r1, #0
	cp15_op	r1, CP15DSB			// the table in memory before the walk
	cmp	vmsa, #0
	cp15_op	r1, TLBIALL, ne

	sysreg_read sctlr, SCTLR
	bic	sctlr, sctlr, #SCTLR_TRE	// no TEX remap
	bic	sctlr, sctlr, #SCTLR_A		// no alignment check
	orr	sctlr, sctlr, #SCTLR_U
	orr	sctlr, sctlr, #SCTLR_I | SCTLR_RR
	orr	sctlr, sctlr, #SCTLR_C | SCTLR_W | SCTLR_P	// bits 3 and 4 read as one; CP15BEN is set
	cmp	vmsa, #0
	beq	1f
	orr	sctlr, sctlr, #SCTLR_M
	sysreg_write r10, TTBR0
	mvn	r1, #2				// 0xFFFFFFFD: domain 0 client, others manager
	sysreg_write r1, DACR
	sysreg_read r1, TTBCR
	bic	r1, r1, #TTBCR_EAE		// short descriptors
	bic	r1, r1, #TTBCR_PD0 | TTBCR_N_MASK	// every address through TTBR0
	sysreg_write r1, TTBCR
1:	mov	r1, #0
	cp15_op	r1, CP15ISB
	sysreg_write sctlr, SCTLR
	sysreg_read sctlr, SCTLR
	cp15_op	r1, CP15ISB
	mov	pc, r6

	.unreq	vmsa
	.unreq	sctlr
endfunc caches_on_v7

	.section .text.cache_block, "ax", %progbits
	.balign	4

// cache_clean_v7: sets CP15BEN; unless caches_deferred is set writes the
// data cache back: the whole cache where ID_MMFR1[19:16] says the processor
// has the operation, otherwise every line of [r0, r11) by address to the
// point of coherency (line = 4 << CTR[19:16] bytes; first = start rounded
// down, last = end - 1 rounded down, none when last < first; the walk
// stops after last, also at the top of the address space).  Always: DSB,
// invalidate the instruction cache, DSB, ISB.
// In: r0 = start, r11 = end, r4.  Changes r0-r3, r11, r12, flags.
func cache_clean_v7
	line	.req r2
	mask	.req r3
	last	.req r11

	mov	r12, lr
	bl	v7_barriers_on
	tst	r4, #1				// caches_deferred
	bne	3f
	sysreg_read r1, ID_MMFR1
	tst	r1, #0xF << 16
	beq	1f
	mov	r1, #0
	cp15_op	r1, DC_CLEAN_INV_ALL
	b	3f

1:	sysreg_read r1, CTR
	mov	r1, r1, lsr #16			// CTR[19:16]: DminLine, log2 words
	and	r1, r1, #0xF
	mov	line, #4
	mov	line, line, lsl r1
	sub	mask, line, #1
	bic	r0, r0, mask			// first line
	sub	last, last, #1
	bic	last, last, mask		// last line
	cmp	r0, last
	bhi	3f				// empty range
2:	cp15_op	r0, DCCIMVAC
	cmp	r0, last
	add	r0, r0, line
	bne	2b

3:	mov	r0, #0
	cp15_op	r0, CP15DSB
	cp15_op	r0, ICIALLU
	cp15_op	r0, CP15DSB
	cp15_op	r0, CP15ISB
	mov	pc, r12

	.unreq	line
	.unreq	mask
	.unreq	last
endfunc cache_clean_v7

// v7_barriers_on: sets CP15BEN (bit 5) in the control register that
// enables the running mode's CP15 barrier operations (HSCTLR in HYP mode,
// SCTLR in the others) when it is clear, and on ARMv7 makes the write take
// effect with an ISB instruction: until then the CP15 barriers may still
// be undefined.  The ARMv6 processors of this family (ID_ISAR4[19:16] = 0:
// no barrier instructions) have no ISB instruction, and no CP15BEN to wait
// for: their bit 5 is one that should be written as one.  In: lr.
// Changes r1, r2, flags.
func v7_barriers_on
	mrs	r2, cpsr
	and	r2, r2, #MODE_MASK
	cmp	r2, #MODE_HYP
	sysreg_read r1, HSCTLR, eq
	sysreg_read r1, SCTLR, ne
	tst	r1, #SCTLR_CP15BEN		// HSCTLR_CP15BEN alike
	movne	pc, lr
	orr	r1, r1, #SCTLR_CP15BEN
	cmp	r2, #MODE_HYP
	sysreg_write r1, HSCTLR, eq
	sysreg_write r1, SCTLR, ne
	sysreg_read r1, ID_ISAR4
	tst	r1, #ID_ISAR4_BARRIER_MASK	// barrier instructions: ARMv7
	moveq	pc, lr
	isb_sy
	mov	pc, lr
endfunc v7_barriers_on
