// The identity map the enable routines turn the MMU on with, and the MMU
// switch-on shared by the families before ARMv7.  In .text.cache_enable,
// with the enable routines.
#include "arm_sysregs.h"
#include "image_layout.h"

	.syntax	unified
	.arm
	.section .text.cache_enable, "ax", %progbits
	.balign	4

// Low bits of a first-level section entry (short-descriptor format):
// AP[1:0] = 0b11 (full access), domain 0, and 0b10 (section).  The caller's
// attribute value adds bits 4:1: 0x1E (before ARMv7: bit 4 set, write-back
// C and B) or 0x0E (ARMv7: bit 4 is execute-never, so it stays clear).
// Uncacheable sections get bit 4 and neither C nor B: 0xC12.
#define SECTION_AP_FULL		0xC00
#define SECTION_TYPE		0x002
#define SECTION_UNCACHED	0x010

// flat_section_table_build: writes the 4096-entry first-level table that
// maps every 1 MiB of the address space to itself.
//   Cacheable (r1 | 0xC02): the 256 MiB window from W = table address
//     rounded down to 256 KiB (empty when W + 256 MiB passes the top of the
//     address space); the sections of this image, from its running start to
//     the running end of its early heap, so that none of its code or data is
//     strongly ordered or execute-never when it lies outside the window (the
//     UEFI firmware may load it anywhere); and the section that holds this
//     routine and the one after it (unless this one is the last).
//   Uncacheable: every other section, 0xC12.
// In: r4 = kernel load address (bit 0 clear), r1 = attribute value (0x1E or
// 0x0E).  Out: r0 = table address = (r4 - SECTION_TABLE_SIZE) rounded down
// to 16 KiB.
// Changes r0-r3, r9, r10, flags.  Writes the table only; no stack.
func flat_section_table_build
	table	.req r0
	attr	.req r1
	base	.req r2
	entry	.req r3
	window	.req r9
	window_end .req r10

	sub	table, r4, #SECTION_TABLE_SIZE
	mov	table, table, lsr #14		// 16 KiB aligned
	mov	table, table, lsl #14
	mov	window, table, lsr #18		// 256 KiB aligned
	mov	window, window, lsl #18
	add	window_end, window, #0x10000000	// 32-bit sum: may wrap to below W
	orr	attr, attr, #SECTION_AP_FULL
	orr	attr, attr, #SECTION_TYPE

	// One pass over the table, in address order.  Entry i lies at
	// table + 4 * i = table + (base >> 18), with base = i << 20.
	mov	base, #0
1:	cmp	base, window			// C set: base >= W
	cmphs	window_end, base		// then hi: base < W + 256 MiB
	orrhi	entry, base, attr
	orrls	entry, base, #SECTION_AP_FULL | SECTION_UNCACHED
	orrls	entry, entry, #SECTION_TYPE
	str	entry, [table, base, lsr #18]
	adds	base, base, #0x100000
	bcc	1b				// until base wraps past the last section

	// The image, from its start to its heap end (exclusive), running
	// addresses: every section from the first byte's to the last byte's.
	.unreq	window_end
	last	.req r10
	ldr	base, 2f
	ldr	entry, 3f
4:	add	base, pc, base			// pc = 4b + 8
5:	add	entry, pc, entry		// pc = 5b + 8
	sub	entry, entry, #1		// last byte
	mov	base, base, lsr #20
	mov	base, base, lsl #20
	mov	entry, entry, lsr #20
	mov	last, entry, lsl #20		// base of the last section
6:	orr	entry, base, attr
	str	entry, [table, base, lsr #18]
	cmp	base, last
	add	base, base, #0x100000
	bne	6b

	// The section of the running code and the next one: the code that
	// turns the MMU on must stay mapped and cacheable wherever it runs.
	// In the last section there is no next one in the table.
	adr	base, flat_section_table_build
	mov	base, base, lsr #20
	mov	base, base, lsl #20
	orr	entry, base, attr
	str	entry, [table, base, lsr #18]
	adds	base, base, #0x100000		// C set: base was the last section
	orrcc	entry, base, attr
	strcc	entry, [table, base, lsr #18]
	mov	pc, lr

	// Link-time distances from the reading instruction to the image's
	// start and to the end of its early heap (linker script symbols).
2:	.word	image_start - (4b + 8)
3:	.word	early_heap_end - (5b + 8)

	.unreq	table
	.unreq	attr
	.unreq	base
	.unreq	entry
	.unreq	window
	.unreq	last
endfunc flat_section_table_build

// mmu_enable_common: turns the MMU on with the table, for the families
// before ARMv7 (all domains manager, so no permission checks apply).
// In: r0 = SCTLR value prepared by the caller (M, C and W are added),
// r3 = table address.  Changes r0, r1.
func mmu_enable_common
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	sysreg_write r3, TTBR0
	mvn	r1, #0				// DACR: all sixteen domains manager
	sysreg_write r1, DACR
	// The switch-on and the read-back start a 32-byte line of their own;
	// the return depends on the value read (lr - (r0 >> 32) = lr), so
	// nothing after it runs before the write has taken effect.
	.balign	32
	sysreg_write r0, SCTLR
	sysreg_read r0, SCTLR
	sub	pc, lr, r0, lsr #32
endfunc mmu_enable_common
