// The stub's access to the processor: reads of the few system registers it
// checks, and the hand-over to the boot image core, which never returns.
// The image links the real versions (cpu_access_arm.cpp); the host tests
// link a double that the tests set (tests/fake_firmware/fake_cpu.cpp).
#ifndef UEFI_CPU_ACCESS_H
#define UEFI_CPU_ACCESS_H

#include <stdint.h>

#include "arm_sysregs.h"  // the registers' fields (MODE_*, SCTLR_*, ...)

uint32_t cpu_read_cpsr();
uint32_t cpu_read_sctlr();
// Only in HYP mode: the register is not accessible from the other modes.
uint32_t cpu_read_hsctlr();
uint32_t cpu_read_id_mmfr0();

// libfdt, built with the stack protector, reads its guard through the
// image's GOT, whose words hold link addresses until the boot image core
// fixes the table up after the hand-over.  The stub points the guard's
// slot at the running guard first thing at its entry, so those reads stay
// inside the image, and puts the link address back right before the
// hand-over, so that the fix-up relocates every word once.  After a
// failure the firmware unloads the image, which then needs no fix-up.
void point_guard_slot(bool at_running_guard);

// The decompressed kernel's size in bytes: the image's size word, which is
// the decoder's only bound on what it writes at the kernel load address.
uint32_t carried_kernel_size();

// Enters the boot image core with the kernel load address, the device tree
// and its size (r0, r1, r2), after boot services have been left.
[[noreturn]] void uefi_handover(uint32_t kernel_addr, uint32_t fdt, uint32_t fdt_size);

#endif
