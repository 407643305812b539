/*
 * Answers the stub's processor reads from one shared register record that the tests write
 * directly, and turns the hand-over into a C++ exception, so control unwinds to the test instead
 * of going on into a kernel.
 */
#include "fake_cpu.h"

#include "cpu_access.h"
#include "fake_firmware.h"

namespace fake {

CpuRegisters cpu;

void reset_cpu() { cpu = CpuRegisters{}; }

}  // namespace fake

uint32_t cpu_read_cpsr() { return fake::cpu.cpsr; }

uint32_t cpu_read_sctlr() { return fake::cpu.sctlr; }

uint32_t cpu_read_hsctlr() {
  // Counted before the mode check, so a read in the wrong mode counts too.
  ++fake::cpu.hsctlr_reads;
  if ((fake::cpu.cpsr & MODE_MASK) != MODE_HYP) fake::report_failure("HSCTLR read outside HYP mode");
  return fake::cpu.hsctlr;
}

uint32_t cpu_read_id_mmfr0() { return fake::cpu.id_mmfr0; }

void point_guard_slot(bool at_running_guard) { fake::cpu.guard_slot_running = at_running_guard; }

uint32_t carried_kernel_size() { return fake::cpu.kernel_size; }

void uefi_handover(uint32_t kernel_addr, uint32_t fdt, uint32_t fdt_size) {
  if (fake::cpu.guard_slot_running) fake::report_failure("hand-over with the guard's slot at the running guard");
  throw fake::Handover{kernel_addr, fdt, fdt_size};
}
