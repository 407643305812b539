// Start-up head: the first code of .text, reached through the branch at
// offset 0x20 of the boot header.
//
// It brings the processor into supervisor mode, finds RAM and so the
// kernel's address, decides when to turn the caches on, moves the image out
// of the kernel's way when needed, fixes up the GOT for the address it runs
// at, clears the zero-filled data, has the kernel decompressed, writes it
// out of the data cache, turns MMU and data cache off and enters the kernel
// (in HYP mode when the image was started in HYP mode).
//
// Position independent: every address comes from the pc.  Registers that
// hold state across calls (the cache routines preserve them):
//   r4  kernel load address; bit 0 is caches_deferred (the address is a
//       multiple of 32 KiB): set while this image still has to turn the
//       caches on
//   r7  machine number            r8  device tree or tag list pointer
//   r6  during a self-relocation: its displacement
//   SPSR of supervisor mode: the CPSR at entry (boot status)
//
// Code placement (checked by the linker script):
//   .text.head          bare_entry, then placement_check and the relocation
//                       (the copy starts at placement_check)
//   .text.cache_enable  enable routines, run from the copy
//   .text.fixup         startup_fixup, startup_layout_words
//   .text.cache_block   the cache routines a write-back runs, within
//                       RELOCATION_CLEARANCE after startup_fixup: a
//                       self-relocation never copies over them while it
//                       still uses them
//   .text.kernel_entry  kernel_entry_vectors, kernel_jump
//   .text.hyp           the HYP stub
// The kernel may overwrite everything before startup_fixup, so everything
// that runs or is read after decompression lies after it.

#include "arm_sysregs.h"
#include "head_common.h"
#include "image_layout.h"

	.syntax unified
	.arm

// rd = running address of the target of `word`, a label of
// startup_layout_words whose word holds a distance from itself.  Clobbers
// tmp.
.macro layout_target rd, word, tmp
	adr_far	\tmp, \word
	ldr	\rd, [\tmp]
	add	\rd, \rd, \tmp
.endm

// rd = the kernel's uncompressed size, read byte by byte from
// uncompressed_size_word (it need not be aligned).  Clobbers t1, t2.
.macro load_kernel_size rd, t1, t2
	layout_target \t1, layout_size_word, \t2
	ldrb	\rd, [\t1, #3]
	ldrb	\t2, [\t1, #2]
	orr	\rd, \t2, \rd, lsl #8
	ldrb	\t2, [\t1, #1]
	orr	\rd, \t2, \rd, lsl #8
	ldrb	\t2, [\t1]
	orr	\rd, \t2, \rd, lsl #8
.endm

	.section .text.head, "ax", %progbits

// bare_entry: from a boot loader, with r1 = machine number, r2 = device
// tree or tag list, in any privileged mode, or in user mode under a debug
// monitor that serves semihosting.  No stack until sp is set below.
func bare_entry
	// Until supervisor mode the boot status and the tree pointer stay in
	// r5 and r6: FIQ mode banks r8-r12, and hyp_mode_prepare changes r4
	// and r7.
	mrs	r5, cpsr		// boot status
	bl	hyp_mode_prepare	// changes r4, r7
	mov	r7, r1
	mov	r6, r2

	// User mode (mode bits 1:0 both 0): ask the debug monitor for
	// supervisor mode (semihosting operation 0x17).
	tst	r5, #0x3
	bne	1f
	mov	r0, #0x17
	svc	#0x123456
1:
	// Supervisor mode with IRQ and FIQ masked.  From HYP mode only an
	// exception return gets there; it masks asynchronous aborts too.
	mrs	r0, cpsr
	bic	r1, r0, #MODE_MASK
	orr	r1, r1, #(PSR_I | PSR_F | MODE_SVC)
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	2f
	orr	r1, r1, #PSR_A
	msr	spsr_cxsf, r1		// in HYP mode this is SPSR_hyp
	adr	r0, 3f
	msr_elr_hyp 0
	eret
2:	msr	cpsr_c, r1		// control field only: A stays as it was
3:	msr	spsr_cxsf, r5		// the boot status, for the rest of the boot
	mov	r8, r6

	// RAM start: first guess our own address rounded down to 128 MiB,
	// then ask the device tree.
	layout_target sp, layout_stack_top, r1
	adr	r0, bare_entry
	and	r0, r0, #0xf8000000
	mov	r1, r8

	// libfdt, built with the stack protector, reads __stack_chk_guard
	// through the GOT, whose words still hold link addresses.  For the
	// probe the guard's slot points at the running guard; the old word
	// goes back afterwards, so that the fix-up relocates every word once.
	adr_far	r5, _GLOBAL_OFFSET_TABLE_
	ldr	r6, .Lguard_slot
	add	r5, r5, r6		// the guard's slot
	ldr	r6, [r5]		// its link-time content
	adr	r2, __stack_chk_guard
	str	r2, [r5]
	bl	resolve_ram_start	// r4-r11 survive
	str	r6, [r5]

	add	r4, r0, #KERNEL_RAM_OFFSET

	// Turn the caches on now, unless the kernel goes above this code but
	// below the early-cache limit (the end of the zero-filled data plus
	// room for the section table and 1 MiB): the section table and the
	// window would then be built over memory the image may still have to
	// move through, so the caches wait until the image stands where it
	// stays.
	layout_target r0, layout_cache_limit, r1
	adr	r1, bare_entry
	cmp	r1, r4
	bhs	4f
	cmp	r4, r0
	orrlo	r4, r4, #1		// caches_deferred
	blo	placement_check
4:	bl	caches_enable
	b	placement_check

.Lguard_slot:
	.word	__stack_chk_guard(GOT)	// the slot's offset from the GOT base
endfunc bare_entry

// The stack-protector guard that libfdt compares on its way out of a
// function.  Any constant serves: it only has to read the same twice.
	.globl	__stack_chk_guard
	.type	__stack_chk_guard, %object
__stack_chk_guard:
	.word	0x51a7c0de
	.size	__stack_chk_guard, 4

// placement_check: would the decompressed kernel overwrite anything still
// needed?  If so, copy the image above the kernel area and run this check
// again in the copy.  The copy starts at this 32-byte boundary, so the
// copy keeps the 32-byte alignment of both HYP vector tables.
	.balign	32
func placement_check
	layout_target sp, layout_stack_top, r0
	layout_target r5, layout_image_end, r0
	load_kernel_size r10, r0, r1
	bic	r9, r4, #1		// kernel load address

	// Fine when the kernel starts above the heap and the section table...
	add	r0, sp, #(EARLY_HEAP_SIZE + SECTION_TABLE_SIZE)
	cmp	r9, r0
	bhs	startup_fixup
	// ...or ends below the code that is still to run.  Each sum formed
	// from the size word must stay below 4 GiB (no carry); one that does
	// not comes from a damaged word.
	adds	r0, r9, r10
	bcs	size_word_corrupt
	adr_far	r1, startup_fixup
	cmp	r0, r1
	bls	startup_fixup

	// Copy above the kernel: RELOCATION_CLEARANCE + 1 to + 0x100 bytes
	// past its end, on a 256-byte boundary, so more than the clearance
	// above startup_fixup and the cache routines that run from here after
	// the copy.  The copy with its zero-filled data, stack and heap must
	// end below 4 GiB.
	adds	r0, r0, #(RELOCATION_CLEARANCE + 0x100)
	bcs	size_word_corrupt
	bic	r11, r0, #0xff		// destination
	adr	r12, placement_check
	bic	r12, r12, #31		// copy start: the 32-byte boundary at or below
	sub	r1, sp, r12
	add	r1, r1, #EARLY_HEAP_SIZE
	cmn	r11, r1			// the copy's heap end
	bcs	size_word_corrupt
	sub	r5, r5, r12
	add	r5, r5, #31
	bic	r5, r5, #31		// length: whole 32-byte blocks

	// Started in HYP: move HVBAR to the copy's vector table first, since
	// the handler that serves the request may be overwritten by the copy.
	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	1f
	adr_far	r0, hyp_vector_table
	sub	r0, r0, r12
	add	r0, r0, r11
	bl	hyp_vector_base_request
1:
	// Backwards, 32 bytes a time: the destination lies above the source,
	// so an overlap is copied correctly.
	add	r6, r11, r5		// destination end
	add	r5, r12, r5		// source end
2:	ldmdb	r5!, {r0-r3, r9-r11, lr}
	stmdb	r6!, {r0-r3, r9-r11, lr}
	cmp	r5, r12
	bhi	2b

	// r6 = destination now: the displacement.  Write the copy and the
	// room of its zero-filled data and stack back to memory, invalidate
	// the instruction cache, and continue in the copy.
	sub	r6, r6, r12
	mov	r0, r12
	add	r0, r0, r6
	layout_target r1, layout_stack_top, r2
	add	r1, r1, r6
	bl	caches_clean_range	// keeps r4-r8
	adr	r0, placement_check
	add	pc, r0, r6
endfunc placement_check
.Lrelocation_end:
	.globl	relocation_end
	.set	relocation_end, .Lrelocation_end

	.section .text.fixup, "ax", %progbits

// startup_fixup: the common tail of both roads.  Expects r4 = kernel load
// address (bit 0 = caches_deferred), r7 = machine number, r8 = device-tree
// pointer, sp = the running stack top, the boot status in the SPSR.
func startup_fixup
	// The kernel's size, held in r5 up to the final write-back: a kernel
	// that ends at startup_fixup overwrites all that lies before it.  A
	// kernel that would end at or past 4 GiB means a damaged size word:
	// halt before anything is written.
	load_kernel_size r5, r0, r1
	bic	r0, r4, #1
	cmn	r0, r5
	bcs	size_word_corrupt

	// Relocate the GOT by the load displacement: every word is the link
	// address of something in the image.
	adr	r0, startup_layout_words
	ldmia	r0, {r1, r2, r3, r6, r9}	// self, zero start/end, GOT start/end
	subs	r0, r0, r1
	beq	2f
	add	r2, r2, r0
	add	r3, r3, r0
	add	r6, r6, r0
	add	r9, r9, r0
	b	1f
0:	ldr	r1, [r6]
	add	r1, r1, r0
	str	r1, [r6], #4
1:	cmp	r6, r9
	blo	0b
2:
	// Clear the zero-filled data, 16 bytes a step; the end need not be a
	// multiple of 16, so up to 12 bytes at the bottom of the stack are
	// cleared too (nothing is there yet).
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
	mov	r12, #0
3:	stmia	r2!, {r9-r12}
	cmp	r2, r3
	blo	3b

	// The caches, when they had to wait.
	tst	r4, #1
	bicne	r4, r4, #1
	blne	caches_enable

	// Decompress to the kernel load address, heap above the stack.
	mov	r0, r4
	layout_target r1, layout_stack_top, r3
	add	r2, r1, #EARLY_HEAP_SIZE
	bl	decompress_payload

	// The kernel to memory, then MMU and data cache off.
	mov	r0, r4
	add	r1, r4, r5
	bl	caches_clean_range
	bl	caches_disable

	// Started in HYP: enter the kernel in HYP mode, through a hypercall
	// that kernel_entry_vectors turns into the jump.
	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	kernel_jump
	adr_far	r0, kernel_entry_vectors
	bl	hyp_vector_base_request
	hvc_0
	b	.
endfunc startup_fixup

// A size word by which the kernel, or the image's copy above it, would
// pass 4 GiB: halt as the decoder does on corrupt data.  Reached before
// the GOT is fixed up; halt_with_message addresses everything pc-relative.
func size_word_corrupt
	adr_far	r0, corrupt_data_message
	b	halt_with_message
endfunc size_word_corrupt

// Link-time values of the image, read pc-relative.  Words 1-5 are link
// addresses; words 6-9 are distances from the word itself, so that adding
// the word's running address gives the target's running address.  They lie
// after startup_fixup's code: a kernel may end at startup_fixup.
	.balign	4
	.globl	startup_layout_words
	.type	startup_layout_words, %object
startup_layout_words:
	.word	startup_layout_words				// 1
	.word	zero_data_start					// 2
	.word	zero_data_end					// 3
	.word	got_start					// 4
	.word	got_end						// 5
layout_stack_top:
	.word	stack_top - .					// 6
layout_image_end:
	.word	image_end - .					// 7
layout_cache_limit:
	.word	zero_data_end + SECTION_TABLE_SIZE + EARLY_CACHE_MARGIN - .	// 8
layout_size_word:
	.word	uncompressed_size_word - .			// 9
	.size	startup_layout_words, . - startup_layout_words
	// startup_fixup loads words 1-5 with one ldmia.
	.if	layout_stack_top - startup_layout_words != 5 * 4
	.error	"startup_fixup's ldmia expects five link addresses before layout_stack_top"
	.endif

// The decoder's text, merged with its own copy by the linker.
	.section .rodata.str1.1, "aMS", %progbits, 1
corrupt_data_message:
	.asciz	"XZ-compressed data is corrupt"

	.section .text.kernel_entry, "ax", %progbits

// The HYP vector table through which the kernel is entered in HYP mode.
	.balign	32
	.globl	kernel_entry_vectors
	.type	kernel_entry_vectors, %object
kernel_entry_vectors:
	b	.			// 0x00 not used
	b	.			// 0x04 undefined instruction
	b	kernel_entry_hyp_mmu_off // 0x08 hypervisor call in HYP mode
	b	.			// 0x0c prefetch abort
	b	.			// 0x10 data abort
	b	kernel_jump		// 0x14 HYP trap: HVC from supervisor mode
	b	.			// 0x18 IRQ
	b	.			// 0x1c FIQ
	.size	kernel_entry_vectors, . - kernel_entry_vectors

// Already in HYP mode with the firmware's HYP MMU on: turn the HYP MMU and
// data cache off, then enter the kernel.
func kernel_entry_hyp_mmu_off
	sysreg_read r0, HSCTLR
	bic	r0, r0, #HSCTLR_M | HSCTLR_C
	sysreg_write r0, HSCTLR
	isb_sy
endfunc kernel_entry_hyp_mmu_off
	// falls through

// kernel_jump: enter the kernel at its first byte with r0 = 0, r1 = the
// machine number, r2 = the device tree (or tag list) pointer.
func kernel_jump
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
endfunc kernel_jump
