// Definitions shared by the hand-written parts of the start-up head
// (boot-loader entry, common tail, UEFI hand-over entry).
#ifndef BOOT_HEAD_COMMON_H
#define BOOT_HEAD_COMMON_H

// Program status register: mode field and mask bits.
#define MODE_MASK	0x1f
#define MODE_USR	0x10
#define MODE_SVC	0x13
#define MODE_HYP	0x1a
#define PSR_A		(1 << 8)
#define PSR_I		(1 << 7)
#define PSR_F		(1 << 6)

#ifdef __ASSEMBLER__
// rd = running address of sym, which may lie in another section (adr
// reaches only nearby labels of its own section).
.macro adr_far rd, sym
	ldr	\rd, 9991f
9990:	add	\rd, pc, \rd
	b	9992f
9991:	.word	\sym - (9990b + 8)
9992:
.endm
#endif

#endif
