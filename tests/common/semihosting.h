// ARM semihosting for the bare-metal test programs that run under QEMU
// (-semihosting): in A32 state `svc 0x123456` with r0 = the operation and
// r1 = its argument; the result comes back in r0.  For C++ and, through
// two macros, for the assembly harnesses.
#ifndef TESTS_COMMON_SEMIHOSTING_H
#define TESTS_COMMON_SEMIHOSTING_H

#define SEMIHOSTING_SYS_WRITE0 0x04
#define SEMIHOSTING_SYS_EXIT 0x18
// ADP_Stopped_ApplicationExit: QEMU exits 0.
#define SEMIHOSTING_EXIT_SUCCESS 0x20026
// ADP_Stopped_RunTimeErrorUnknown: QEMU exits 1.
#define SEMIHOSTING_EXIT_FAILURE 0x20023

#ifdef __ASSEMBLER__

// Writes the NUL-terminated string at r1.  Changes r0.
.macro semihosting_write0
	mov	r0, #SEMIHOSTING_SYS_WRITE0
	svc	0x123456
.endm

// Ends the run with reason (SEMIHOSTING_EXIT_SUCCESS or _FAILURE); should
// the call return, stays here.  Its constant goes to the next literal pool.
.macro semihosting_exit reason
	ldr	r1, =\reason
	mov	r0, #SEMIHOSTING_SYS_EXIT
	svc	0x123456
	b	.
.endm

#else

#include <stdint.h>

namespace semihosting {

constexpr uintptr_t kSysOpen = 0x01;
constexpr uintptr_t kSysClose = 0x02;
constexpr uintptr_t kSysWrite0 = SEMIHOSTING_SYS_WRITE0;
constexpr uintptr_t kSysWrite = 0x05;
constexpr uintptr_t kSysGetCmdline = 0x15;
constexpr uintptr_t kSysExit = SEMIHOSTING_SYS_EXIT;
constexpr uintptr_t kOpenModeWb = 5;  // "wb"
constexpr uintptr_t kExitSuccess = SEMIHOSTING_EXIT_SUCCESS;
constexpr uintptr_t kExitFailure = SEMIHOSTING_EXIT_FAILURE;

inline uintptr_t call(uintptr_t operation, const void* argument) {
  register uintptr_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  // A debug monitor may use lr of the current mode for the call.
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return r0;
}

}  // namespace semihosting

#endif

#endif
