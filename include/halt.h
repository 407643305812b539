// The boot image core's fatal-error path and the traps built on it.  None of
// these returns.  They reach each other by pc-relative branches only, never
// through the global offset table, because libfdt's stack-guard check and the
// UEFI stub's divisions can run before the table has been fixed up.
#ifndef INCLUDE_HALT_H
#define INCLUDE_HALT_H

#ifdef __cplusplus
extern "C" {
#endif

// Prints "\n\n", message, "\n\n -- System halted" with early_puts and spins.
[[noreturn]] void halt_with_message(const char* message);

// Called by the integer-division support on a divisor of 0.
[[noreturn]] void division_by_zero_trap(void);
// Called by a failed stack-guard check (__stack_chk_fail).
[[noreturn]] void stack_guard_failure(void);
// Called by a bounds-checked string routine; name is ignored.
[[noreturn]] void buffer_overflow_trap(const char* name);

// The boot image core's only text output: each byte of text, in order, goes
// to early_putc, which has no device in this system and discards it.
void early_puts(const char* text);
void early_putc(char byte);

#ifdef __cplusplus
}
#endif

#endif
