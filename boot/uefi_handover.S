// uefi_handover_entry: the boot image core's entry for the UEFI stub, once
// boot services have been left.  The image runs where the firmware loaded
// it: no RAM probe, no placement check, no early cache decision.  The entry
// brings the processor into the state startup_fixup expects and goes on
// there; it never returns.
//
// In (a branch-and-link whose return address is never used):
//   r0  kernel load address: a 2 MiB-aligned base + 0x8000, so a multiple
//       of 32 KiB (bit 0, caches_deferred, is clear)
//   r1  the finished device tree          r2  its total size in bytes
//   A32 state; supervisor or HYP mode; that mode's MMU on or off, as the
//   firmware ran; the interrupt masks as the firmware left them.
// Out, to startup_fixup:
//   r4  kernel load address, caches_deferred set when the MMU is off (the
//       common tail then turns this image's caches and MMU on)
//   r7  0xffffffff (no machine number on this road)
//   r8  the device tree                sp  the running stack top
//   SPSR of the mode it continues in: the boot status (CPSR at entry; after
//   leaving HYP mode only its mode field, 0x1a, is set)
//
// The four paths:
//   supervisor, MMU on      stays; caches_disable turns the firmware's MMU
//                           and caches off after decompression
//   supervisor, MMU off     stays; caches_deferred set
//   HYP, HYP MMU on         stays in HYP mode with the firmware's HYP map
//                           and caches; HVBAR = kernel_entry_vectors, whose
//                           offset 0x08 turns them off right before the
//                           kernel (taken on the common tail's hypercall)
//   HYP, HYP MMU off        hyp_mode_prepare, then supervisor mode with A,
//                           I and F masked; caches_deferred set; the kernel
//                           is entered in HYP mode through offset 0x14
//
// Lies in .text.kernel_entry.handover, which the linker script places right
// after kernel_jump and before the HYP stub (and checks).

#include "arm_sysregs.h"
#include "head_common.h"

	.syntax unified
	.arm

	.section .text.kernel_entry.handover, "ax", %progbits
	.balign	4

func uefi_handover_entry
	mov	r4, r0			// kernel load address, caches_deferred clear
	mov	r8, r1			// device tree
	mov	r5, r2			// its size: caches_clean_range keeps r5

	// Write back everything that runs once the MMU and the data cache are
	// off, so that it reads the same from memory as through the cache:
	// from the common tail startup_fixup (its last instructions run after
	// caches_disable) over the cache routines, the kernel entry and this
	// entry to the end of the HYP stub (the vector-base request, the HYP
	// vectors and the hypercall handler).  One contiguous stretch; the
	// linker script checks the order.  caches_deferred is clear, so the
	// clean routine does its full work.
	adr_far	r0, startup_fixup
	adr_far	r1, hyp_stub_end
	bl	caches_clean_range

	// Boot status: the CPSR at entry, into the SPSR of this mode.
	mrs	r0, cpsr
	msr	spsr_cxsf, r0
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	.Lsupervisor

	sysreg_read r0, HSCTLR
	tst	r0, #HSCTLR_M
	beq	.Lhyp_mmu_off

	// HYP with the firmware's HYP MMU on: stay in HYP mode.  Exceptions
	// to HYP mode in A32 state (TE clear), since the kernel entry vectors
	// are A32 code; they take the common tail's hypercall.
	bic	r0, r0, #HSCTLR_TE
	sysreg_write r0, HSCTLR
	adr_far	r0, kernel_entry_vectors
	sysreg_write r0, HVBAR
	isb_sy
	b	.Ltree

.Lhyp_mmu_off:
	// HYP with the HYP MMU off: neutral HYP mode with hyp_vector_table,
	// then supervisor mode through an exception return that masks A, I
	// and F, as bare_entry does.  hyp_mode_prepare changes r4.
	mov	r6, r4
	bl	hyp_mode_prepare
	mrs	r0, cpsr
	bic	r1, r0, #MODE_MASK
	orr	r1, r1, #(PSR_I | PSR_F | MODE_SVC)
	orr	r1, r1, #PSR_A
	msr	spsr_cxsf, r1		// SPSR_hyp: the state to return to
	adr	r0, 1f
	msr_elr_hyp 0
	eret
1:	mov	r0, #MODE_HYP		// boot status: only the mode is read
	msr	spsr_cxsf, r0		// SPSR_svc
	orr	r4, r6, #1		// caches_deferred
	b	.Ltree

.Lsupervisor:
	// The firmware's MMU and caches stay in use when they are on;
	// otherwise the common tail turns this image's own on.
	sysreg_read r0, SCTLR
	tst	r0, #SCTLR_M
	orreq	r4, r4, #1		// caches_deferred

.Ltree:
	// The whole tree to memory: the kernel reads it with the MMU off.
	// With caches_deferred set the caches are off and nothing is done.
	mov	r0, r8
	add	r1, r8, r5
	bl	caches_clean_range

	ldr	r0, .Lstack_top_word
	adr	r1, .Lstack_top_word
	add	sp, r0, r1		// the running stack top
	mvn	r7, #0			// machine number 0xffffffff
	b	startup_fixup

// The running stack top, as a distance from this word.
.Lstack_top_word:
	.word	stack_top - .
endfunc uefi_handover_entry
