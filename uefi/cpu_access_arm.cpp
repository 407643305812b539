// The stub's processor access on the target: A32 system-register reads and
// the branch into the boot image core.  Not built for the host.
#include <stdint.h>

#include "cpu_access.h"

// The register names and their readers, kept apart from the stub's own
// read_ functions of the same names.
namespace sysreg {
#include "arm_sysregs.h"
}  // namespace sysreg

uint32_t read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

uint32_t read_sctlr() { return sysreg::read_sctlr(); }

uint32_t read_hsctlr() {
  uint32_t value;
  asm volatile(ARM_SYSREG_MRC(HSCTLR) : "=r"(value));
  return value;
}

uint32_t read_id_mmfr0() { return sysreg::read_id_mmfr0(); }

void uefi_handover(uint32_t kernel_addr, uint32_t fdt, uint32_t fdt_size) {
  // r0-r2 by the calling convention; the entry takes its own stack and never
  // comes back, so nothing of this frame is needed afterwards.
  uefi_handover_entry(kernel_addr, fdt, fdt_size);
}
