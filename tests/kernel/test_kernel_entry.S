// Entry of the test kernel: the file header, then the code a boot image jumps
// to at the file's first byte.
//
// In:  r0, r1, r2 as the boot image hands them over, A32 state, MMU and data
//      cache off, any privileged mode; loaded at any word-aligned address.
// Does: keeps r0-r2, the CPSR and its own running address; masks IRQ and FIQ;
//      clears the zero area right after the file and puts the stack at its
//      end; calls test_kernel_main, which reports and ends the run.
// Everything here is pc-relative: nothing needs fixing up for the load
// address.  ARMv4 instructions only (StrongARM has no bx).
#include "test_kernel_layout.h"
#include "../common/semihosting.h"

	.syntax unified
	.arm

	.section .text.entry, "ax", %progbits
	.global	test_kernel_start
	.type	test_kernel_start, %function
test_kernel_start:
	b	test_kernel_entry
	.word	TEST_KERNEL_MAGIC
	.word	0				// file size, filled after linking
	.word	0				// CRC-32, filled after linking
	.word	TEST_KERNEL_AREA_SIZE
	.if (. - test_kernel_start) != TEST_KERNEL_HEADER_SIZE
	.error	"test kernel header does not match test_kernel_layout.h"
	.endif

test_kernel_entry:
	mov	r4, r0
	mov	r5, r1
	mov	r6, r2
	mrs	r7, cpsr
	orr	r0, r7, #0xc0			// CPSR.I and CPSR.F: no interrupts
	msr	cpsr_c, r0
	adr	r8, test_kernel_start		// running address of the first byte

	// The area starts at the file's end; a size word that is not a
	// plausible file size stops here, before anything is written.
	ldr	r0, [r8, #TEST_KERNEL_FILE_SIZE_OFFSET]
	tst	r0, #15
	bne	bad_header
	cmp	r0, #TEST_KERNEL_HEADER_SIZE
	bls	bad_header
	cmp	r0, #TEST_KERNEL_MAX_FILE_SIZE
	bhs	bad_header
	ldr	r1, [r8, #TEST_KERNEL_AREA_SIZE_OFFSET]
	add	r0, r8, r0			// area start
	add	sp, r0, r1			// area end: the stack top
	mov	r2, #0
	mov	r3, #0
1:	cmp	r0, sp				// area size is a multiple of 8
	stmcc	r0!, {r2, r3}
	bcc	1b

	// struct entry_state {r0, r1, r2, cpsr, load} on the stack, after a
	// pad word (r3) that keeps sp 8-byte aligned for the call.
	stmfd	sp!, {r3-r8}
	add	r0, sp, #4
	bl	test_kernel_main
2:	b	2b

bad_header:
	adr	r1, bad_header_text
	semihosting_write0
	semihosting_exit SEMIHOSTING_EXIT_FAILURE
	.ltorg
bad_header_text:
	.asciz	"TEST-KERNEL: FAIL header\n"
	.size	test_kernel_start, . - test_kernel_start
