// The system control coprocessor (CP15) registers and operations that the
// cache and MMU code uses, each named once as its coprocessor tuple
// (coprocessor, opc1, CRn, CRm, opc2), with the macros that use them from
// assembly (.S) and accessors for C++ on the target, and the fields of the
// program status and control registers, named once for both (the host
// tests see the fields only).
//
// Assembly:   sysreg_read  r0, SCTLR        mrc p15, 0, r0, c1, c0, 0
//             sysreg_write r0, TTBR0        mcr p15, 0, r0, c2, c0, 0
//             cp15_op      r0, ICIALLU      an operation: mcr, the value in
//                                           r0 is ignored (write zero)
//             cp15_op      r0, ICIALLU, eq  any of the three, conditional
// C++:        read_sctlr(), read_ttbr0(), ... (below); write_sctlr(v), ...
//             for the few registers tests set up
//
// Every encoding here is a plain MRC/MCR, which the assembler takes for any
// architecture, so code for ARMv4 and ARMv7 assembles under one -march.  The
// barriers are the CP15 operations (CP15ISB, CP15DSB): the ISB and DSB
// instructions do not exist before ARMv7, and the CP15 forms work on ARMv6
// and, with CP15BEN set in the running mode's control register (SCTLR;
// HSCTLR in HYP mode) and an ISB instruction after setting it, on ARMv7.
#ifndef INCLUDE_ARM_SYSREGS_H
#define INCLUDE_ARM_SYSREGS_H

// --- Identification ----------------------------------------------------------
#define MIDR		p15, 0, c0, c0, 0	// main ID
#define CTR		p15, 0, c0, c0, 1	// cache type; reads as MIDR where absent
#define ID_MMFR0	p15, 0, c0, c1, 4	// [3:0] != 0: VMSA present
#define ID_MMFR1	p15, 0, c0, c1, 5	// [19:16] != 0: whole-cache operations
#define ID_ISAR4	p15, 0, c0, c2, 4	// [19:16] != 0: DMB, DSB, ISB instructions

#define MPIDR		p15, 0, c0, c0, 5	// multiprocessor affinity
#define ID_PFR1		p15, 0, c0, c1, 1	// [31:28] != 0: GIC system-register interface

// --- Hypervisor mode (virtualization extensions) -----------------------------
#define VPIDR		p15, 4, c0, c0, 0	// MIDR as the lower modes read it
#define VMPIDR		p15, 4, c0, c0, 5	// MPIDR as the lower modes read it
#define HSCTLR		p15, 4, c1, c0, 0	// HYP system control
#define HCR		p15, 4, c1, c1, 0	// HYP configuration (traps, routing)
#define HDCR		p15, 4, c1, c1, 1	// HYP debug configuration
#define HCPTR		p15, 4, c1, c1, 2	// HYP coprocessor traps
#define HSTR		p15, 4, c1, c1, 3	// HYP system (CP15) traps
#define HVBAR		p15, 4, c12, c0, 0	// HYP vector base
#define ICC_HSRE	p15, 4, c12, c9, 5	// GIC system-register enable for HYP
#define ICH_HCR		p15, 4, c12, c11, 0	// GIC virtual interface control

// --- Control and translation (VMSA) ------------------------------------------
#define SCTLR		p15, 0, c1, c0, 0	// system control
#define TTBR0		p15, 0, c2, c0, 0	// translation table base 0
#define TTBCR		p15, 0, c2, c0, 2	// translation table control (ARMv6+)
#define DACR		p15, 0, c3, c0, 0	// domain access control

// --- Protection unit (ARM740T, ARM940T, ARM946E-S) ---------------------------
// Same CRn as TTBR0 and DACR: a processor has either an MMU or these.
#define MPU_DCACHEABLE	p15, 0, c2, c0, 0	// data (or unified) cacheable bits, one per region
#define MPU_ICACHEABLE	p15, 0, c2, c0, 1	// instruction cacheable bits
#define MPU_BUFFERABLE	p15, 0, c3, c0, 0	// write-buffer (bufferable) bits
#define MPU_DATA_AP	p15, 0, c5, c0, 0	// data (or unified) access permissions, 2 bits per region
#define MPU_INSN_AP	p15, 0, c5, c0, 1	// instruction access permissions
#define MPU_REGION7_D	p15, 0, c6, c7, 0	// region 7 base/size/enable, data (or unified)
#define MPU_REGION7_I	p15, 0, c6, c7, 1	// region 7, instruction side

// --- Cache, branch predictor and TLB operations (write-only) -----------------
#define CACHE_INV_ALL	p15, 0, c7, c0, 0	// invalidate the unified cache (ARMv3)
#define ICIALLU		p15, 0, c7, c5, 0	// invalidate the whole instruction cache
#define CP15ISB		p15, 0, c7, c5, 4	// instruction synchronisation barrier
#define BPIALL		p15, 0, c7, c5, 6	// invalidate all branch predictors
#define DC_INV_ALL	p15, 0, c7, c6, 0	// invalidate the whole data cache
#define IDC_INV_ALL	p15, 0, c7, c7, 0	// invalidate both caches
#define CP15DSB		p15, 0, c7, c10, 4	// data synchronisation barrier; drain write buffer before ARMv6
#define DC_CLEAN_INV_ALL p15, 0, c7, c14, 0	// clean and invalidate the whole data cache
#define DCCIMVAC	p15, 0, c7, c14, 1	// clean and invalidate a data line by address, to PoC
#define DC_CLEAN_INV_INDEX p15, 0, c7, c14, 2	// clean and invalidate a data entry by index (ARM940T)
#define DC_TEST_CLEAN_INV p15, 0, c7, c14, 3	// test, clean and invalidate (ARMv5TEJ); read into the flags
#define UC_CLEAN_INV_ALL p15, 0, c7, c15, 0	// clean and invalidate the unified cache (ARM11)
#define TLBIALL		p15, 0, c8, c7, 0	// invalidate the instruction and data (unified) TLBs

// --- Register fields ---------------------------------------------------------
// Plain integer expressions, so that the assembler and C++ read them alike.

// CPSR and SPSR: mode field and mask bits.
#define MODE_MASK	0x1f
#define MODE_USR	0x10
#define MODE_SVC	0x13
#define MODE_HYP	0x1a
#define PSR_F		(1 << 6)	// FIQ masked
#define PSR_I		(1 << 7)	// IRQ masked
#define PSR_A		(1 << 8)	// asynchronous aborts masked

// SCTLR.  Bit 0 enables the protection unit where there is one instead of
// an MMU.  Bits 4 and 5 select 32-bit exception handlers and data addresses
// on ARMv4 and read as one from ARMv5 on, where bit 5 becomes CP15BEN.
#define SCTLR_M		(1 << 0)	// MMU (or protection unit) enable
#define SCTLR_A		(1 << 1)	// alignment checking
#define SCTLR_C		(1 << 2)	// data (or unified) cache enable
#define SCTLR_W		(1 << 3)	// write buffer enable; reads as one on ARMv7
#define SCTLR_P		(1 << 4)	// ARMv4: 32-bit exception handlers
#define SCTLR_D		(1 << 5)	// ARMv4: 32-bit data addresses
#define SCTLR_CP15BEN	(1 << 5)	// ARMv7: CP15 barrier operations enabled
#define SCTLR_ITD	(1 << 7)	// IT instruction disabled
#define SCTLR_SED	(1 << 8)	// SETEND instruction disabled
#define SCTLR_I		(1 << 12)	// instruction cache enable
#define SCTLR_RR	(1 << 14)	// round-robin cache replacement
#define SCTLR_WXN	(1 << 19)	// write implies execute-never
#define SCTLR_UWXN	(1 << 20)	// unprivileged write implies execute-never
#define SCTLR_U		(1 << 22)	// ARMv6 unaligned access model
#define SCTLR_TRE	(1 << 28)	// TEX remap

// HSCTLR: the fields it shares with SCTLR lie at the same bits.
#define HSCTLR_M	SCTLR_M
#define HSCTLR_C	SCTLR_C
#define HSCTLR_CP15BEN	SCTLR_CP15BEN
#define HSCTLR_TE	(1 << 30)	// exceptions taken to HYP mode in Thumb state

#define HDCR_HPMN_MASK	0x1f		// counters left to the lower modes

#define TTBCR_N_MASK	0x7		// TTBR0 covers the addresses below 2^(32-N)
#define TTBCR_PD0	(1 << 4)	// no walks through TTBR0
#define TTBCR_EAE	0x80000000	// long descriptors

#define ID_MMFR0_VMSA_MASK 0xf		// != 0: VMSA present; 5 to 7: with long descriptors
#define ID_ISAR4_BARRIER_MASK (0xf << 16)	// != 0: DMB, DSB, ISB instructions

#ifdef __ASSEMBLER__

	.macro	sysreg_read rt, coproc, opc1, crn, crm, opc2, cond
	mrc\cond	\coproc, \opc1, \rt, \crn, \crm, \opc2
	.endm

	.macro	sysreg_write rt, coproc, opc1, crn, crm, opc2, cond
	mcr\cond	\coproc, \opc1, \rt, \crn, \crm, \opc2
	.endm

	.macro	cp15_op rt, coproc, opc1, crn, crm, opc2, cond
	mcr\cond	\coproc, \opc1, \rt, \crn, \crm, \opc2
	.endm

// Instructions of the virtualization extensions and ARMv7 barriers, as raw
// encodings so that objects stay ARMv4T objects; they only ever run on
// processors that have them.
	.macro	eret			// return from a HYP exception
	.inst	0xe160006e
	.endm
	.macro	hvc_0			// HVC #0: hypervisor call
	.inst	0xe1400070
	.endm
	.macro	isb_sy			// ISB SY
	.inst	0xf57ff06f
	.endm
	// MSR ELR_hyp, rN, with the register's number N.  Allowed in HYP mode
	// itself; the SPSR of HYP mode is written there with a plain MSR SPSR.
	.macro	msr_elr_hyp regnum
	.inst	0xe12ef300 | (\regnum)
	.endm

// A global routine: symbol type and size for disassemblies and debuggers.
// The section is the caller's: the cache code lies in fixed sections that
// the linker script orders.
	.macro	func name
	.global	\name
	.type	\name, %function
\name:
	.endm

	.macro	endfunc name
	.size	\name, . - \name
	.endm

#elif defined(__arm__)  // C++ on the target; host code takes the fields only

#include <stdint.h>

#define ARM_SYSREG_MRC_(coproc, opc1, crn, crm, opc2) \
	"mrc " #coproc ", " #opc1 ", %0, " #crn ", " #crm ", " #opc2
// One more level, so that a register name given here expands to its tuple
// before the five fields are taken apart.
#define ARM_SYSREG_MRC(...) ARM_SYSREG_MRC_(__VA_ARGS__)

#define ARM_SYSREG_READER(name, reg)                                  \
	static inline uint32_t read_##name() {                        \
		uint32_t value;                                       \
		asm volatile(ARM_SYSREG_MRC(reg) : "=r"(value));      \
		return value;                                         \
	}
ARM_SYSREG_READER(midr, MIDR)
ARM_SYSREG_READER(ctr, CTR)
ARM_SYSREG_READER(id_mmfr0, ID_MMFR0)
ARM_SYSREG_READER(id_mmfr1, ID_MMFR1)
ARM_SYSREG_READER(sctlr, SCTLR)
ARM_SYSREG_READER(ttbr0, TTBR0)
ARM_SYSREG_READER(ttbcr, TTBCR)
ARM_SYSREG_READER(dacr, DACR)
ARM_SYSREG_READER(mpu_dcacheable, MPU_DCACHEABLE)
ARM_SYSREG_READER(mpu_icacheable, MPU_ICACHEABLE)
ARM_SYSREG_READER(mpu_bufferable, MPU_BUFFERABLE)
ARM_SYSREG_READER(mpu_data_ap, MPU_DATA_AP)
ARM_SYSREG_READER(mpu_insn_ap, MPU_INSN_AP)
ARM_SYSREG_READER(mpu_region7_d, MPU_REGION7_D)
ARM_SYSREG_READER(mpu_region7_i, MPU_REGION7_I)
ARM_SYSREG_READER(hsctlr, HSCTLR)  // HYP mode only

#define ARM_SYSREG_MCR_(coproc, opc1, crn, crm, opc2) \
	"mcr " #coproc ", " #opc1 ", %0, " #crn ", " #crm ", " #opc2
#define ARM_SYSREG_MCR(...) ARM_SYSREG_MCR_(__VA_ARGS__)

#define ARM_SYSREG_WRITER(name, reg)                                  \
	static inline void write_##name(uint32_t value) {             \
		asm volatile(ARM_SYSREG_MCR(reg) : : "r"(value) : "memory"); \
	}
ARM_SYSREG_WRITER(sctlr, SCTLR)
ARM_SYSREG_WRITER(ttbcr, TTBCR)
ARM_SYSREG_WRITER(hsctlr, HSCTLR)  // HYP mode only

#endif  // __ASSEMBLER__

#endif  // INCLUDE_ARM_SYSREGS_H
