// Start-up of the cache check harness, and cache_call, which runs one cache
// routine with the registers of its contract.
//
// The harness is a raw binary, position independent without a GOT (every
// address from the program counter), entered at its first byte by QEMU's
// boot loader in SVC mode with the MMU and caches off, at RAM start +
// 0x10000.  ARMv4 instructions only (StrongARM has no bx).
#include "arm_sysregs.h"
#include "cache_call.h"

	.syntax	unified
	.arm

#include "../../common/semihosting.h"

	.section .text.start, "ax", %progbits
	.global	cache_check_start
	.type	cache_check_start, %function
cache_check_start:
	// An exception would run whatever lies at the vectors and may slide
	// back to this first byte: a second start is a failure, never a rerun.
	ldr	r0, 1f
2:	add	r0, pc, r0			// &started
	ldr	r1, [r0]
	cmp	r1, #0
	bne	restarted
	mov	r1, #1
	str	r1, [r0]

	ldr	r0, 3f
4:	add	r0, pc, r0			// zero-filled data start
	ldr	r1, 5f
6:	add	r1, pc, r1			// its end, 8-aligned: the stack top
	mov	sp, r1
	mov	r2, #0
	mov	r3, #0
7:	cmp	r0, r1
	stmcc	r0!, {r2, r3}
	bcc	7b
	adr	r0, cache_check_start		// running address of the first byte
	bl	cache_check_main
8:	b	8b

restarted:
	adr	r1, restarted_text
	semihosting_write0
	semihosting_exit SEMIHOSTING_EXIT_FAILURE

1:	.word	started - (2b + 8)
3:	.word	cache_check_bss_start - (4b + 8)
5:	.word	cache_check_bss_end - (6b + 8)
	.ltorg
restarted_text:
	.asciz	"cache check: FAIL started a second time (an exception was taken?)\n"
	.balign	4
	.size	cache_check_start, . - cache_check_start

// void cache_call(struct cache_call* call)
// Loads r0, r1, r4-r8, sp and the SPSR from call->in, enters call->routine
// with a branch-and-link, and stores what the registers hold on return into
// call->out.  The harness's own registers and stack are saved around it;
// the stack pointer the routine sees is call->in.sp, so a routine that
// pushes anything writes there.
	.text
	.global	cache_call
	.type	cache_call, %function
cache_call:
	push	{r4-r11, lr}
	ldr	r1, 1f
2:	add	r1, pc, r1
	str	r0, [r1]			// current_call
	str	sp, [r0, #CALL_HOST_SP]
	mrs	r1, cpsr
	str	r1, [r0, #CALL_IN + REGS_CPSR]
	ldr	r1, [r0, #CALL_IN + REGS_SPSR]
	msr	spsr_cxsf, r1
	mrs	r1, spsr
	str	r1, [r0, #CALL_IN + REGS_SPSR]
	ldr	r4, [r0, #CALL_IN + REGS_R4]
	ldr	r5, [r0, #CALL_IN + REGS_R5]
	ldr	r6, [r0, #CALL_IN + REGS_R6]
	ldr	r7, [r0, #CALL_IN + REGS_R7]
	ldr	r8, [r0, #CALL_IN + REGS_R8]
	ldr	sp, [r0, #CALL_IN + REGS_SP]
	ldr	r12, [r0, #CALL_ROUTINE]
	ldr	r1, [r0, #CALL_IN + REGS_R1]
	ldr	r0, [r0, #CALL_IN + REGS_R0]
	mov	lr, pc
	mov	pc, r12
	// Back: only r12 may be used before the registers are stored.
	ldr	r12, 3f
4:	add	r12, pc, r12
	ldr	r12, [r12]
	str	r0, [r12, #CALL_OUT + REGS_R0]
	str	r1, [r12, #CALL_OUT + REGS_R1]
	str	r4, [r12, #CALL_OUT + REGS_R4]
	str	r5, [r12, #CALL_OUT + REGS_R5]
	str	r6, [r12, #CALL_OUT + REGS_R6]
	str	r7, [r12, #CALL_OUT + REGS_R7]
	str	r8, [r12, #CALL_OUT + REGS_R8]
	str	sp, [r12, #CALL_OUT + REGS_SP]
	mrs	r0, spsr
	str	r0, [r12, #CALL_OUT + REGS_SPSR]
	mrs	r0, cpsr
	str	r0, [r12, #CALL_OUT + REGS_CPSR]
	ldr	sp, [r12, #CALL_HOST_SP]
	pop	{r4-r11, pc}
1:	.word	current_call - (2b + 8)
3:	.word	current_call - (4b + 8)
	.size	cache_call, . - cache_call

	.data
	.balign	4
started:	.word	0
current_call:	.word	0

// void hyp_mmu_on_for_check(uint64_t table[4])   (32-byte aligned)
// HYP mode only, as a firmware may leave it: four 1 GiB blocks (long
// descriptors) mapping the 4 GiB to themselves, write-back normal memory
// from 1 GiB up (RAM on virt) and device memory below; the HYP MMU, data
// and instruction caches on; CP15BEN clear, so that a CP15 barrier the
// routines issue in HYP mode would be undefined on a real processor.  The
// instructions beyond ARMv4 are encodings, as in the image (see
// CACHE_CHECK_V7_ONLY in cache_check.mk); this routine runs only on the
// virt board's ARMv7 processors.
	.text
	.global	hyp_mmu_on_for_check
	.type	hyp_mmu_on_for_check, %function
hyp_mmu_on_for_check:
	mov	r1, #0
	mov	r3, #0
1:	mov	r2, r1, lsl #30
	orr	r2, r2, #0x740			// AF, SH inner shareable, AP[1]
	orr	r2, r2, #0x1			// block
	cmp	r1, #0
	orreq	r2, r2, #(1 << 2)		// AttrIndx 1: device
	str	r2, [r0, r1, lsl #3]		// low word
	add	r2, r0, r1, lsl #3
	str	r3, [r2, #4]			// high word
	add	r1, r1, #1
	cmp	r1, #4
	blo	1b
	.inst	0xf57ff04f			// dsb sy
	ldr	r1, =0x000004ff			// HMAIR0: attr0 normal write-back, attr1 device
	mcr	p15, 4, r1, c10, c2, 0
	ldr	r1, =0x80003500			// HTCR: 32-bit input, walks write-back, shareable
	mcr	p15, 4, r1, c2, c0, 2
	mov	r1, #0
	.inst	0xec410f42			// mcrr p15, 4, r0, r1, c2: HTTBR
	mcr	p15, 4, r1, c8, c7, 0		// TLBIALLH
	.inst	0xf57ff04f			// dsb sy
	isb_sy
	mrc	p15, 4, r1, c1, c0, 0		// HSCTLR
	bic	r1, r1, #(1 << 5)		// CP15BEN
	orr	r1, r1, #(1 << 0) | (1 << 2)	// M, C
	orr	r1, r1, #(1 << 12)		// I
	mcr	p15, 4, r1, c1, c0, 0
	isb_sy
	mov	pc, lr
	.ltorg
	.size	hyp_mmu_on_for_check, . - hyp_mmu_on_for_check
