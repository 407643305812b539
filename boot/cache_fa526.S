// Cache and MMU control for the Faraday FA526: the ARMv4 identity map with
// its own cache invalidation before the switch-on, and a whole-cache
// write-back.  Register contract: see cache_dispatch.S.  ARMv4 instructions
// only.
#include "arm_sysregs.h"

	.syntax	unified
	.arm

	.section .text.cache_enable, "ax", %progbits
	.balign	4

// caches_on_fa526: identity map with attribute 0x1E; both caches
// invalidated, write buffer drained, TLBs invalidated; SCTLR | 0x100D (M, C,
// W, I); TLBs invalidated again.  Changes r0-r3, r6, r9, r10, flags.
func caches_on_fa526
	mov	r6, lr
	mov	r1, #0x1E
	bl	flat_section_table_build
	mov	r3, r0				// table address for mmu_enable_common
	mov	r0, #0
	cp15_op	r0, IDC_INV_ALL
	cp15_op	r0, CP15DSB			// drain the write buffer
	cp15_op	r0, TLBIALL
	sysreg_read r0, SCTLR
	orr	r0, r0, #SCTLR_I
	bl	mmu_enable_common
	mov	r0, #0
	cp15_op	r0, TLBIALL
	mov	pc, r6
endfunc caches_on_fa526

	.section .text.cache_block, "ax", %progbits
	.balign	4

// cache_clean_fa526: cleans and invalidates the whole data cache,
// invalidates the instruction cache, drains the write buffer.  Nothing with
// caches_deferred set.  Changes r0.
func cache_clean_fa526
	tst	r4, #1				// caches_deferred
	movne	pc, lr
	mov	r0, #0
	cp15_op	r0, DC_CLEAN_INV_ALL
	cp15_op	r0, ICIALLU
	cp15_op	r0, CP15DSB			// drain the write buffer
	mov	pc, lr
endfunc cache_clean_fa526
