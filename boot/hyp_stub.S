// Minimal hypervisor for an image started in HYP mode.
//
// The image does its work in supervisor mode but must enter the kernel in
// HYP mode, and HYP mode can only be re-entered through an exception.  So
// hyp_mode_prepare neutralises HYP mode and installs hyp_vector_table, whose
// only live slot (HYP trap, 0x14) leads to hyp_call_handler, which serves two
// hypercalls made from supervisor mode with HVC #0:
//
//   r0 = 0, r1 = base     HVBAR = base, return with r0 = 0
//   r0 = 1, r1 = address  continue at address in HYP mode, no return
//   any other r0          return with r0 = 0x0BADCA11
//
// Position independent, no stack, no global variable: it runs at the
// image's first instructions and from a relocated copy.  This code lies at
// or after startup_fixup (checked by the linker script): the kernel may
// overwrite everything before that, and the final hypercall still needs
// this handler.

#include "arm_sysregs.h"

	.syntax unified
	.arm
	.section .text.hyp, "ax", %progbits

// Each vector is one branch.  HVBAR ignores its low five bits, so the table
// starts on a 32-byte boundary; the gap before it is filled with no-ops.
	.balign	32
	.globl	hyp_vector_table
	.type	hyp_vector_table, %object
hyp_vector_table:
	b	.			// 0x00 not used
	b	.			// 0x04 undefined instruction in HYP mode
	b	.			// 0x08 hypervisor call in HYP mode
	b	.			// 0x0c prefetch abort in HYP mode
	b	.			// 0x10 data abort in HYP mode
	b	hyp_call_handler	// 0x14 HYP trap: HVC from a lower mode
	b	.			// 0x18 IRQ
	b	.			// 0x1c FIQ
	.size	hyp_vector_table, . - hyp_vector_table

// In HYP mode, r0 and r1 as the caller left them.  After hyp_mode_prepare
// has cleared every trap, a hypercall is the only exception that reaches
// offset 0x14, so the syndrome is not looked at.
func hyp_call_handler
	cmp	r0, #0
	bne	1f
	sysreg_write r1, HVBAR
	mov	r0, #0
	eret
1:	cmp	r0, #1
	moveq	pc, r1			// stays in HYP mode, never returns
	ldr	r0, =0x0BADCA11
	eret
	.ltorg
endfunc hyp_call_handler

// hyp_mode_prepare: in HYP mode, install hyp_vector_table and put HYP mode
// into a neutral state; in any other mode return at once.
// Changes only r4 and the flags; no stack.  Expects the HYP MMU off or
// an identity map (it runs at the image's first instructions).
func hyp_mode_prepare
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	cmp	r4, #MODE_HYP
	movne	pc, lr

	adr	r4, hyp_vector_table
	sysreg_write r4, HVBAR

	// No traps, no routing of exceptions or interrupts to HYP mode, no
	// coprocessor or CP15 traps, HYP MMU and caches off, exceptions taken
	// to HYP mode in A32 state, little-endian.
	mov	r4, #0
	sysreg_write r4, HCR
	sysreg_write r4, HCPTR
	sysreg_write r4, HSTR
	sysreg_write r4, HSCTLR

	// Keep HPMN (counters left to the lower modes), clear every trap and
	// enable bit.
	sysreg_read r4, HDCR
	and	r4, r4, #HDCR_HPMN_MASK
	sysreg_write r4, HDCR

	// The lower modes' control register: CP15 barriers enabled (CP15BEN,
	// bit 5); IT and SETEND usable (ITD bit 7, SED bit 8 clear); no
	// write-implies-execute-never (WXN bit 19, UWXN bit 20 clear).
	sysreg_read r4, SCTLR
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_ITD | SCTLR_SED
	bic	r4, r4, #SCTLR_WXN | SCTLR_UWXN
	sysreg_write r4, SCTLR

	// The lower modes read the processor's own identification.
	sysreg_read r4, MIDR
	sysreg_write r4, VPIDR
	sysreg_read r4, MPIDR
	sysreg_write r4, VMPIDR

	// GIC system-register interface (ID_PFR1[31:28]): enable it for HYP
	// and its use by the lower modes (SRE bit 0, Enable bit 3); when it
	// took, switch the virtual interface off.
	sysreg_read r4, ID_PFR1
	tst	r4, #0xf0000000
	beq	1f
	sysreg_read r4, ICC_HSRE
	orr	r4, r4, #0x9
	sysreg_write r4, ICC_HSRE
	isb_sy
	sysreg_read r4, ICC_HSRE
	tst	r4, #1
	beq	1f
	mov	r4, #0
	sysreg_write r4, ICH_HCR
1:	mov	pc, lr
endfunc hyp_mode_prepare

// hyp_vector_base_request(base in r0): hypercall 0, HVBAR = base.
// Returns r0 = 0 when hyp_vector_table is the installed table.
// Changes r0 and r1.
func hyp_vector_base_request
	mov	r1, r0
	mov	r0, #0
	hvc_0
	mov	pc, lr
endfunc hyp_vector_base_request

// hyp_jump_request(address in r0): hypercall 1, continue at address in HYP
// mode with the caller's other registers.  Does not come back.
func hyp_jump_request
	mov	r1, r0
	mov	r0, #1
	hvc_0
	mov	pc, lr
endfunc hyp_jump_request
