// Cache and MMU control for the ARMv4 and ARMv5 processors with an MMU
// (ARM720T, ARM9, StrongARM, XScale, Marvell): turning the caches on with an
// identity-mapped MMU, and the two ways of writing the data cache back
// (reading through it, or the ARMv5TEJ test-clean loop).  Register contract:
// see cache_dispatch.S.  ARMv4 instructions only: StrongARM has no bx.
#include "arm_sysregs.h"

	.syntax	unified
	.arm

	.section .text.cache_enable, "ax", %progbits
	.balign	4

// caches_on_mmu_v4: identity map with cacheable attribute 0x1E, then MMU,
// caches and write buffer on: SCTLR | 0x503D (M, C, W, bits 4 and 5, I, RR
// round-robin replacement).  Also the tail of caches_on_v6.
// In: r4 = kernel load address, lr = return address.
// Changes r0-r3, r6, r9, r10, flags.
func caches_on_mmu_v4
	mov	r6, lr
	mov	r1, #0x1E
	bl	flat_section_table_build
	mov	r3, r0				// table address for mmu_enable_common
	mov	r0, #0
	cp15_op	r0, CP15DSB			// drain the write buffer: table in memory
	cp15_op	r0, TLBIALL
	sysreg_read r0, SCTLR
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_P | SCTLR_D	// should be one
	bl	mmu_enable_common
	mov	r0, #0
	cp15_op	r0, TLBIALL
	mov	pc, r6
endfunc caches_on_mmu_v4

	.section .text.cache_block, "ax", %progbits
	.balign	4

// cache_clean_v4: writes the whole data cache back by reading through it:
// one word every line over an area as large as the cache, from this
// routine's own address down to 64 bytes (the sections of the running code
// are always mapped cacheable, so the reads allocate and push dirty lines
// out).  Then both caches invalidated and the write buffer drained.
// Cache size and line from CTR; 64 KiB in 32-byte steps where CTR reads as
// MIDR (no cache type register).  Nothing with caches_deferred set.
// In: r4, r9 = MIDR.  Changes r0-r3, flags.
func cache_clean_v4
	tst	r4, #1				// caches_deferred
	movne	pc, lr
	sysreg_read r3, CTR
	cmp	r3, r9
	moveq	r1, #0x10000			// size
	moveq	r2, #32				// step
	beq	1f
	mov	r2, r3, lsr #18			// CTR[20:18]: D size, 1 KiB << n
	and	r2, r2, #7
	mov	r1, #0x400
	mov	r1, r1, lsl r2
	tst	r3, #1 << 14			// CTR[14]: 1.5 times that
	addne	r1, r1, r1, lsr #1
	mov	r2, r3, lsr #12			// CTR[13:12]: line, 8 << n bytes
	and	r2, r2, #3
	mov	r0, #8
	mov	r2, r0, lsl r2
1:	adr	r0, cache_clean_v4
	bic	r0, r0, #63
2:	ldr	r3, [r0], r2
	subs	r1, r1, r2
	bhi	2b
	mov	r0, #0
	cp15_op	r0, ICIALLU
	cp15_op	r0, DC_INV_ALL
	cp15_op	r0, CP15DSB			// drain the write buffer
	mov	pc, lr
endfunc cache_clean_v4

// cache_clean_v5tej: repeats the test, clean and invalidate operation until
// it reports the whole data cache clean (Z set), then invalidates the
// instruction cache and drains the write buffer.  Nothing with
// caches_deferred set.  Changes r0, flags.
func cache_clean_v5tej
	tst	r4, #1				// caches_deferred
	movne	pc, lr
1:	sysreg_read APSR_nzcv, DC_TEST_CLEAN_INV	// result into N, Z, C, V
	bne	1b
	mov	r0, #0
	cp15_op	r0, ICIALLU
	cp15_op	r0, CP15DSB			// drain the write buffer
	mov	pc, lr
endfunc cache_clean_v5tej
