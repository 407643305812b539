// Cache and MMU control for the ARM11 processors that report ARMv6 in MIDR
// (ARM1136): the ARMv4 switch-on with the ARMv6 unaligned-access model, and
// the whole-cache write-back.  Register contract: see cache_dispatch.S.
#include "arm_sysregs.h"

	.syntax	unified
	.arm

	.section .text.cache_enable, "ax", %progbits
	.balign	4

// caches_on_v6: alignment checking off (A, bit 1) and the ARMv6 unaligned
// access model on (U, bit 22), then as caches_on_mmu_v4.
// Changes r0-r3, r6, r9, r10, flags.
func caches_on_v6
	sysreg_read r0, SCTLR
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	sysreg_write r0, SCTLR
	b	caches_on_mmu_v4
endfunc caches_on_v6

	.section .text.cache_block, "ax", %progbits
	.balign	4

// cache_clean_v6: cleans and invalidates the whole data cache and the whole
// unified cache, invalidates the instruction cache and drains the write
// buffer; with caches_deferred set only the instruction cache and the
// write buffer.  Changes r1, flags.
func cache_clean_v6
	mov	r1, #0
	tst	r4, #1				// caches_deferred
	cp15_op	r1, DC_CLEAN_INV_ALL, eq
	cp15_op	r1, ICIALLU
	cp15_op	r1, UC_CLEAN_INV_ALL, eq
	cp15_op	r1, CP15DSB			// drain the write buffer
	mov	pc, lr
endfunc cache_clean_v6
