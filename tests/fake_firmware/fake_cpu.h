// The host double of the stub's processor access (uefi/cpu_access.h): the
// register values that the read_ functions return, set by the tests, and a
// hand-over that throws instead of entering the boot image core.
//
//   fake::cpu.cpsr = fake::cpsr_hyp;
//   try { uefi_image_entry(...); } catch (const fake::Handover& h) { ... }
#ifndef TESTS_FAKE_FIRMWARE_FAKE_CPU_H
#define TESTS_FAKE_FIRMWARE_FAKE_CPU_H

#include <cstdint>

namespace fake {

// CPSR values: supervisor and HYP mode, A32, little-endian, A, I, F masked.
inline constexpr uint32_t cpsr_svc = 0x600001d3;
inline constexpr uint32_t cpsr_hyp = 0x600001da;

struct CpuRegisters {
  uint32_t cpsr = cpsr_svc;
  uint32_t sctlr = 0x00c5187d;     // MMU, caches and branch prediction on
  uint32_t hsctlr = 0x30c50838;    // HYP MMU off
  uint32_t id_mmfr0 = 0x10201105;  // VMSA with the long-descriptor format
  unsigned hsctlr_reads = 0;
  // What point_guard_slot was last told.  A hand-over while the slot
  // points at the running guard fails the running test: the fix-up would
  // add the load displacement to a running address.
  bool guard_slot_running = false;
  // What carried_kernel_size returns: the image's size word.
  uint32_t kernel_size = 0x800000;
};

// What the read_ functions return.  fake::Firmware's constructor resets it.
extern CpuRegisters cpu;
void reset_cpu();

// Thrown by uefi_handover with its arguments.  Reading HSCTLR outside HYP
// mode fails the running test: the processor would take an undefined
// instruction there.
struct Handover {
  uint32_t kernel_addr;
  uint32_t fdt;
  uint32_t fdt_size;
};

}  // namespace fake

#endif
