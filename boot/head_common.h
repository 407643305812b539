// Definitions shared by the hand-written parts of the start-up head
// (boot-loader entry, common tail, UEFI hand-over entry).
#ifndef BOOT_HEAD_COMMON_H
#define BOOT_HEAD_COMMON_H

#include "arm_sysregs.h"  // MODE_*, PSR_*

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
