// Layout of struct cache_call, shared by cache_call (cache_check_start.S),
// which runs one cache routine under its register contract, and the checks
// (cache_check.cpp), which assert these offsets.
//
// A register set is ten words: r0, r1, r4-r8, sp, SPSR, CPSR.  The input set
// is loaded before the call (CPSR only recorded; SPSR recorded as the
// register holds it after the write), the output set recorded right after
// the routine returns (r1 there is the value it returned in r1).
#ifndef TESTS_BOOT_CACHE_CHECK_CACHE_CALL_H
#define TESTS_BOOT_CACHE_CHECK_CACHE_CALL_H

#define REGS_R0		0
#define REGS_R1		4
#define REGS_R4		8
#define REGS_R5		12
#define REGS_R6		16
#define REGS_R7		20
#define REGS_R8		24
#define REGS_SP		28
#define REGS_SPSR	32
#define REGS_CPSR	36
#define REGS_SIZE	40

#define CALL_ROUTINE	0
#define CALL_IN		4
#define CALL_OUT	(CALL_IN + REGS_SIZE)
#define CALL_HOST_SP	(CALL_OUT + REGS_SIZE)
#define CALL_SIZE	(CALL_HOST_SP + 4)

#endif
