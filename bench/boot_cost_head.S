// Head of the boot-cost kernel: the first instructions the image enters.
//
// In:  whatever the image hands over; A32 state, MMU and data cache off.
// Does: reads the virtual counter (CNTVCT) at once, then its frequency
//      (CNTFRQ), prints both over ARM semihosting as
//      "BOOT-COST: cntvct=0x<16 digits> cntfrq=0x<8 digits>" and ends the
//      run with SYS_EXIT (QEMU exits 0).  The test kernel's bytes follow
//      this head only so that the image decodes as much as it does for the
//      test kernel; they are never run.
// Position independent; the text is assembled in place, in the head's own
// bytes, since the kernel area is plain RAM here.

#include "../tests/common/semihosting.h"

	.syntax unified
	.arch	armv7-a
	.arm

	.section .text, "ax", %progbits
	.global	boot_cost_start
	.type	boot_cost_start, %function
boot_cost_start:
	mrrc	p15, 1, r4, r5, c14		// CNTVCT: r4 low word, r5 high word
	mrc	p15, 0, r6, c14, c0, 0		// CNTFRQ
	adr	r7, count_digits
	mov	r0, r5
	bl	put_hex8
	mov	r0, r4
	bl	put_hex8
	adr	r7, frequency_digits
	mov	r0, r6
	bl	put_hex8
	adr	r1, report
	semihosting_write0
	semihosting_exit SEMIHOSTING_EXIT_SUCCESS

// put_hex8: writes r0 as 8 lower-case hex digits at r7, advancing r7.
// Clobbers r0-r2.
put_hex8:
	mov	r2, #8
2:	mov	r1, r0, lsr #28
	cmp	r1, #10
	addlo	r1, r1, #'0'
	addhs	r1, r1, #'a' - 10
	strb	r1, [r7], #1
	mov	r0, r0, lsl #4
	subs	r2, r2, #1
	bne	2b
	mov	pc, lr

	.ltorg
report:
	.ascii	"BOOT-COST: cntvct=0x"
count_digits:
	.ascii	"0000000000000000"
	.ascii	" cntfrq=0x"
frequency_digits:
	.asciz	"00000000\n"
	.balign	64
	.size	boot_cost_start, . - boot_cost_start
