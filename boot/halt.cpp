// The halt path of the boot image core and the runtime hooks that end in it.
//
// These can run before the global offset table has been fixed up (libfdt's
// stack-guard check during the RAM start probe, a division in the UEFI
// stub), so they reach each other and their message texts pc-relative only:
// direct calls and literals addressed from the pc, no use of the table.
#include "halt.h"

#include <stdint.h>

extern "C" {

// No device in this system: every byte is dropped.  A board with an early
// serial port would write the byte out here.
void early_putc(char byte) { (void)byte; }

void early_puts(const char* text) {
  for (; *text != '\0'; ++text) early_putc(*text);
}

void halt_with_message(const char* message) {
  early_puts("\n\n");
  early_puts(message);
  early_puts("\n\n -- System halted");
  // Stop on a branch to itself, changing nothing: no interrupt mask, cache,
  // mode or wait-for-interrupt.
  for (;;) asm volatile("1: b 1b");
}

void division_by_zero_trap(void) { halt_with_message("Attempting division by 0!"); }

void stack_guard_failure(void) { halt_with_message("stack-protector: Kernel stack is corrupted\n"); }

void buffer_overflow_trap(const char*) { halt_with_message("detected buffer overflow"); }

// The integer-division helpers of libgcc call these on a zero divisor; they
// replace libgcc's weak versions, which would return.
[[noreturn]] int __aeabi_idiv0(int) { division_by_zero_trap(); }
[[noreturn]] long long __aeabi_ldiv0(long long) { division_by_zero_trap(); }

// Called by code built with the stack protector (libfdt) on a damaged guard.
[[noreturn]] void __stack_chk_fail(void) { stack_guard_failure(); }

}  // extern "C"
