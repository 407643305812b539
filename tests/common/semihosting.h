// ARM semihosting for the bare-metal test programs that run under QEMU
// (-semihosting): in A32 state `svc 0x123456` with r0 = the operation and
// r1 = its argument; the result comes back in r0.
#ifndef TESTS_COMMON_SEMIHOSTING_H
#define TESTS_COMMON_SEMIHOSTING_H

#include <stdint.h>

namespace semihosting {

constexpr uintptr_t kSysOpen = 0x01;
constexpr uintptr_t kSysClose = 0x02;
constexpr uintptr_t kSysWrite0 = 0x04;
constexpr uintptr_t kSysWrite = 0x05;
constexpr uintptr_t kSysGetCmdline = 0x15;
constexpr uintptr_t kSysExit = 0x18;
constexpr uintptr_t kOpenModeWb = 5;         // "wb"
constexpr uintptr_t kExitSuccess = 0x20026;  // ADP_Stopped_ApplicationExit: QEMU exits 0
constexpr uintptr_t kExitFailure = 0x20023;  // ADP_Stopped_RunTimeErrorUnknown: QEMU exits 1

inline uintptr_t call(uintptr_t operation, const void* argument) {
  register uintptr_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  // A debug monitor may use lr of the current mode for the call.
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return r0;
}

}  // namespace semihosting

#endif
