// Cache and MMU control: the three entries the start-up head calls, the
// lookup of the running processor in processor_cache_table, and the
// routines that turn the caches and the MMU (or protection unit) off.
//
// Everything in this file lies in .text.cache_block, the block that the
// UEFI hand-over writes back with one caches_clean_range before anything is
// turned off.  The block continues with the clean routines of the family
// files (cache_*.S), so this object must come first among the block's
// inputs.  The enable routines lie in .text.cache_enable, before the block.
//
// Register contract of the three entries (the head keeps its state in
// registers, so it is fixed, not the procedure-call standard):
//   in:        r4 = kernel load address, bit 0 = caches_deferred (set while
//              this image has still to turn the caches on)
//              caches_clean_range also: r0 = start, r1 = end (exclusive)
//   family routines are entered with r9 = MIDR, r12 = address of the
//              matching row, r1 = row value XOR MIDR, r2 = row mask, and the
//              clean routines with r0 = start, r11 = end
//   may change: caches_enable       r0-r3, r6, r9-r12, lr, flags
//               caches_disable      r0-r3, r9, r12, flags
//               caches_clean_range  r0-r3, r9-r12, flags
//   preserved: r4, r5, r7, r8, sp, mode, interrupt masks, SPSR; r6 except
//              across caches_enable
// No routine uses the stack, a global variable or an absolute address: the
// code runs before the image has fixed up its addresses, at whatever address
// it was loaded or copied to.  ARMv4 instructions only (no bx) outside the
// ARMv6/ARMv7 routines.
#include "arm_sysregs.h"

	.syntax	unified
	.arm
	.section .text.cache_block, "ax", %progbits
	.balign	4

// Offsets of the slots within a row of processor_cache_table.
#define ROW_ENABLE_SLOT		8
#define ROW_DISABLE_SLOT	12
#define ROW_CLEAN_SLOT		16
#define ROW_SIZE		20

// caches_enable: turns on the caches (and the MMU with an identity map, or
// the protection unit) for the running processor's family.
// In: r4 = kernel load address with caches_deferred clear; the 16 KiB below
// it (rounded down to 16 KiB) must be free: the section table goes there.
func caches_enable
	mov	r3, #ROW_ENABLE_SLOT
	b	cache_op_dispatch
endfunc caches_enable

// caches_disable: turns the MMU (or protection unit) and the data cache off;
// the instruction cache stays as it is.  No arguments.
func caches_disable
	mov	r3, #ROW_DISABLE_SLOT
	b	cache_op_dispatch
endfunc caches_disable

// caches_clean_range: writes [r0, r1) back out of the data cache and
// invalidates the instruction cache.  Most families act on the whole cache;
// with caches_deferred set the data-cache work is skipped.
func caches_clean_range
	mov	r11, r1
	mov	r3, #ROW_CLEAN_SLOT
	b	cache_op_dispatch
endfunc caches_clean_range

// cache_op_dispatch: finds the first row of processor_cache_table whose
// value agrees with MIDR in the bits of its mask, and continues in the slot
// at offset r3 of that row.  The last row matches every processor.
// In: r3 = slot offset, lr = return address of the entry's caller.
// Out: into the slot with r9 = MIDR, r12 = row, r1 = value XOR MIDR,
// r2 = mask; r0, r3-r8, r10, r11, lr unchanged.
func cache_op_dispatch
	sysreg_read r9, MIDR
	adr	r12, processor_cache_table
1:	ldr	r1, [r12]			// row value
	ldr	r2, [r12, #4]			// row mask
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3			// match: execute the slot in place
	add	r12, r12, #ROW_SIZE
	b	1b
endfunc cache_op_dispatch

// One row: MIDR value and mask, then one instruction per operation, each a
// branch (relative, so the table works at any address) to the family's
// routine or, for "none", a return to the caller.
	.macro	cache_slot routine
	.ifc	\routine, none
	mov	pc, lr
	.else
	b	\routine
	.endif
	.endm

	.macro	cache_row value, mask, enable, disable, clean
	.word	\value, \mask
	cache_slot \enable
	cache_slot \disable
	cache_slot \clean
	.endm

// MIDR fields: implementer [31:24], variant [23:20], architecture [19:16]
// (1 ARMv4, 2 ARMv4T, 5 ARMv5TE, 6 ARMv5TEJ, 7 ARMv6, 0xF CPUID scheme),
// part [15:4], revision [3:0]; the ARM7 numbering uses bit 23 instead
// (clear ARMv3, set ARMv4T).  Searched from the first row.
	.global	processor_cache_table
	.type	processor_cache_table, %object
processor_cache_table:
	// ARM processors before the ARM7 numbering (MIDR[15:12] = 0)
	cache_row 0x41000000, 0xFF00F000, none, none, none
	// ARMv3 ARM7 processors: parts 0x700-0x71F, MIDR[23:19] = 0
	cache_row 0x41007000, 0xFFF8FE00, none, none, none
	// ARM720T
	cache_row 0x41807200, 0xFFFFFF00, caches_on_mmu_v4, caches_off_mmu_v4, none
	// ARM740T (protection unit)
	cache_row 0x41007400, 0xFF00FF00, caches_on_mpu_v3, caches_off_mpu_v3, cache_clean_v3
	// ARM940T (protection unit), any variant and architecture
	cache_row 0x41009400, 0xFF00FF00, caches_on_mpu_v4, caches_off_mpu_v4, cache_clean_mpu_v4
	// ARM926EJ-S
	cache_row 0x41069260, 0xFF0FFFF0, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v5tej
	// the other ARM7-numbered processors, any implementer
	cache_row 0x00007000, 0x0000F000, none, none, none
	// DEC SA-110, SA-1100
	cache_row 0x4401A100, 0xFFFFFFE0, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v4
	// Intel SA-1110
	cache_row 0x6901B110, 0xFFFFFFF0, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v4
	// Marvell, variant 0, ARMv5TE, parts 0x690-0x69F
	cache_row 0x56056900, 0xFFFFFF00, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v4
	// Marvell, variant 1, ARMv5TE, parts 0x800-0x8FF
	cache_row 0x56158000, 0xFFFFF000, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v5tej
	// Marvell, any other ARMv5TE part
	cache_row 0x56050000, 0xFF0F0000, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v5tej
	// Faraday FA526
	cache_row 0x66015261, 0xFF01FFF1, caches_on_fa526, caches_off_mmu_v4, cache_clean_fa526
	// any ARMv4T
	cache_row 0x00020000, 0x000F0000, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v4
	// any ARMv5TE
	cache_row 0x00050000, 0x000F0000, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v4
	// any ARMv5TEJ
	cache_row 0x00060000, 0x000F0000, caches_on_mmu_v4, caches_off_mmu_v4, cache_clean_v5tej
	// ARM11 processors that report ARMv6 directly (MIDR[15:12] = 0xB)
	cache_row 0x0007B000, 0x000FF000, caches_on_v6, caches_off_mmu_v4, cache_clean_v6
	// ARMv7, and ARMv6 processors that use the CPUID scheme
	cache_row 0x000F0000, 0x000F0000, caches_on_v7, caches_off_v7, cache_clean_v7
	// every other processor
	cache_row 0x00000000, 0x00000000, none, none, none
	.size	processor_cache_table, . - processor_cache_table
	.if	(. - processor_cache_table) != 19 * ROW_SIZE
	.error	"processor_cache_table must hold 19 rows of 20 bytes"
	.endif

// caches_off_mpu_v4 (ARM940T): protection unit, cache and write buffer off
// (SCTLR bits 0, 2, 3), the write buffer drained and both caches
// invalidated.  The instruction cache stays enabled.  Changes r0.
func caches_off_mpu_v4
	sysreg_read r0, SCTLR
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	sysreg_write r0, SCTLR
	mov	r0, #0
	cp15_op	r0, CP15DSB			// drain the write buffer
	cp15_op	r0, DC_INV_ALL
	cp15_op	r0, ICIALLU
	mov	pc, lr
endfunc caches_off_mpu_v4

// caches_off_mpu_v3 (ARM740T): protection unit, cache and write buffer
// off, the unified cache invalidated.  Changes r0.
func caches_off_mpu_v3
	sysreg_read r0, SCTLR
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	sysreg_write r0, SCTLR
	mov	r0, #0
	cp15_op	r0, CACHE_INV_ALL
	mov	pc, lr
endfunc caches_off_mpu_v3

// caches_off_mmu_v4 (ARMv4 to ARMv6 with an MMU): MMU, data cache and write
// buffer off, both caches and the TLBs invalidated.  The instruction-cache
// bit stays as it is.  Changes r0.
func caches_off_mmu_v4
	sysreg_read r0, SCTLR
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	sysreg_write r0, SCTLR
	mov	r0, #0
	cp15_op	r0, IDC_INV_ALL
	cp15_op	r0, TLBIALL
	mov	pc, lr
endfunc caches_off_mmu_v4

// caches_off_v7 (ARMv7, CPUID-scheme ARMv6): MMU and data cache off (the
// write-buffer bit reads as one on ARMv7 and the instruction cache stays
// on), then the TLB invalidated where there is one (VMSA: ID_MMFR0[3:0]
// not zero) and the branch predictors, with barriers so that the change
// has taken effect on return.  CP15BEN first (see cache_v7.S); in HYP mode
// only SCTLR changes of the rest.  Changes r0-r2, r12, flags.
func caches_off_v7
	mov	r12, lr
	bl	v7_barriers_on
	sysreg_read r0, SCTLR
	bic	r0, r0, #SCTLR_M | SCTLR_C
	sysreg_write r0, SCTLR
	sysreg_read r1, ID_MMFR0
	ands	r1, r1, #ID_MMFR0_VMSA_MASK
	mov	r0, #0
	cp15_op	r0, TLBIALL, ne
	cp15_op	r0, BPIALL
	cp15_op	r0, CP15DSB
	cp15_op	r0, CP15ISB
	mov	pc, r12
endfunc caches_off_v7
