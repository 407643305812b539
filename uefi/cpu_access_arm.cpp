// The stub's processor access on the target: A32 system-register reads and
// the branch into the boot image core.  Not built for the host.
#include <stdint.h>

#include "arm_sysregs.h"
#include "cpu_access.h"
#include "image_layout.h"

uint32_t cpu_read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

uint32_t cpu_read_sctlr() { return read_sctlr(); }

uint32_t cpu_read_hsctlr() { return read_hsctlr(); }

uint32_t cpu_read_id_mmfr0() { return read_id_mmfr0(); }

// The guard's GOT slot: the running GOT base plus the slot's offset from
// it, both as the linker gives them.  It gets the running address of the
// guard (defined by the boot image core's head) or the guard's link
// address, which is what the linker stored there.
[[gnu::naked]] void point_guard_slot([[maybe_unused]] bool at_running_guard) {  // in r0
  asm("ldr r1, 1f\n"
      "2:\tadd r1, pc, r1\n\t"
      "ldr r2, 3f\n\t"
      "add r1, r1, r2\n\t"
      "ldr r2, 4f\n\t"
      "cmp r0, #0\n\t"
      "ldrne r2, 5f\n"
      "6:\taddne r2, pc, r2\n\t"
      "str r2, [r1]\n\t"
      "bx lr\n"
      "1:\t.word _GLOBAL_OFFSET_TABLE_ - (2b + 8)\n"
      "3:\t.word __stack_chk_guard(GOT)\n"
      "4:\t.word __stack_chk_guard\n"
      "5:\t.word __stack_chk_guard - (6b + 8)");
}

// Laid out by the payload behind the XZ stream, not necessarily aligned.
extern "C" [[gnu::visibility("hidden")]] const uint8_t uncompressed_size_word[4];

uint32_t carried_kernel_size() {
  uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | uncompressed_size_word[i];
  return size;
}

void uefi_handover(uint32_t kernel_addr, uint32_t fdt, uint32_t fdt_size) {
  // r0-r2 by the calling convention; the entry takes its own stack and never
  // comes back, so nothing of this frame is needed afterwards.
  uefi_handover_entry(kernel_addr, fdt, fdt_size);
}
