// Cache control for the processors with a protection unit instead of an
// MMU: ARM740T (ARMv3, one unified cache) and ARM940T (separate caches).
// Turning the caches on opens protection region 7 over the whole 4 GiB,
// cacheable, bufferable and with full access.  Register contract: see
// cache_dispatch.S.  ARMv4 instructions only.
#include "arm_sysregs.h"

	.syntax	unified
	.arm

// Region 7: base 0, size field 31 (2 << 31 bytes = 4 GiB), enabled.
#define REGION_ALL_ENABLED	0x3F
// One bit per region: region 7.
#define REGION7_BIT		0x80
// Two access-permission bits per region: region 7 = 0b11, full access.
#define REGION7_AP_FULL		0xC000

	.section .text.cache_enable, "ax", %progbits
	.balign	4

// caches_on_mpu_v4 (ARM940T): region 7 on both sides, then both caches
// invalidated and SCTLR | 0x102D (protection unit, D cache, write buffer,
// bit 5, I cache), and both caches invalidated again.  Changes r0, flags.
func caches_on_mpu_v4
	mov	r0, #REGION_ALL_ENABLED
	sysreg_write r0, MPU_REGION7_D
	sysreg_write r0, MPU_REGION7_I
	mov	r0, #REGION7_BIT
	sysreg_write r0, MPU_DCACHEABLE
	sysreg_write r0, MPU_ICACHEABLE
	sysreg_write r0, MPU_BUFFERABLE
	mov	r0, #REGION7_AP_FULL
	sysreg_write r0, MPU_INSN_AP
	sysreg_write r0, MPU_DATA_AP
	mov	r0, #0
	cp15_op	r0, CP15DSB			// drain the write buffer
	cp15_op	r0, ICIALLU
	cp15_op	r0, DC_INV_ALL
	sysreg_read r0, SCTLR
	orr	r0, r0, #SCTLR_I
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D	// M: the protection unit
	sysreg_write r0, SCTLR
	mov	r0, #0
	cp15_op	r0, ICIALLU
	cp15_op	r0, DC_INV_ALL
	mov	pc, lr
endfunc caches_on_mpu_v4

// caches_on_mpu_v3 (ARM740T): region 7, cacheable and bufferable, full
// access; the unified cache invalidated, SCTLR | 0x0D (protection unit,
// cache, write buffer), invalidated again.  Changes r0.
func caches_on_mpu_v3
	mov	r0, #REGION_ALL_ENABLED
	sysreg_write r0, MPU_REGION7_D
	mov	r0, #REGION7_BIT
	sysreg_write r0, MPU_DCACHEABLE
	sysreg_write r0, MPU_BUFFERABLE
	mov	r0, #REGION7_AP_FULL
	sysreg_write r0, MPU_DATA_AP
	mov	r0, #0
	cp15_op	r0, CACHE_INV_ALL
	sysreg_read r0, SCTLR
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W	// M: the protection unit
	sysreg_write r0, SCTLR
	mov	r0, #0
	cp15_op	r0, CACHE_INV_ALL
	mov	pc, lr
endfunc caches_on_mpu_v3

	.section .text.cache_block, "ax", %progbits
	.balign	4

// cache_clean_mpu_v4 (ARM940T): cleans and invalidates every data-cache
// entry by index (segments 7 to 0, entries 63 to 0; index word = entry << 26
// | segment << 5), each entry cleaned before it is invalidated, then
// invalidates the instruction cache and drains the write buffer.  Nothing
// with caches_deferred set.  Changes r0-r3, flags.
func cache_clean_mpu_v4
	segment	.req r1
	index	.req r2

	tst	r4, #1				// caches_deferred
	movne	pc, lr
	mov	segment, #7 << 5
1:	mov	index, #63 << 26
2:	orr	r3, index, segment
	cp15_op	r3, DC_CLEAN_INV_INDEX
	subs	index, index, #1 << 26
	bcs	2b				// down to entry 0
	subs	segment, segment, #1 << 5
	bcs	1b				// down to segment 0
	mov	r0, #0
	cp15_op	r0, ICIALLU
	cp15_op	r0, CP15DSB			// drain the write buffer
	mov	pc, lr

	.unreq	segment
	.unreq	index
endfunc cache_clean_mpu_v4

// cache_clean_v3 (ARM740T): invalidates the whole unified cache (it writes
// through).  Nothing with caches_deferred set.  Changes r0.
func cache_clean_v3
	tst	r4, #1				// caches_deferred
	movne	pc, lr
	mov	r0, #0
	cp15_op	r0, CACHE_INV_ALL
	mov	pc, lr
endfunc cache_clean_v3
