// The processor state the stub records for the kernel: a configuration table
// holding the mode and control register at entry to the stub and at the
// hand-over, and the check that the processor can run a kernel that needs
// long-descriptor (LPAE) translation tables.
#ifndef UEFI_CPU_STATE_H
#define UEFI_CPU_STATE_H

#include <stdint.h>

#include "efi/efi.h"

// EF79E4AA-3C3D-4989-B902-07A943E550D2
constexpr EFI_GUID cpu_state_table_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

// 16 bytes of EfiLoaderData pool, installed under cpu_state_table_guid.
// The two exit words hold no defined value until record_exit_cpu_state
// writes them: the record is not cleared when it is allocated.
struct cpu_state_record {
  uint32_t entry_cpsr;
  uint32_t entry_sctlr;  // HSCTLR when entered in HYP mode, else SCTLR
  uint32_t exit_cpsr;
  uint32_t exit_sctlr;   // HSCTLR when in HYP mode at the hand-over, else SCTLR
};
static_assert(sizeof(cpu_state_record) == 16);

#pragma GCC visibility push(hidden)
// The installed record; written by AllocatePool in check_cpu_and_record_state.
extern cpu_state_record* current_cpu_state;
#pragma GCC visibility pop

// Reports the entry mode and whether its MMU is on, installs the record with
// the entry state, and refuses a processor without LPAE.  On failure the
// message has been printed and nothing is left allocated or installed:
// AllocatePool's or InstallConfigurationTable's status, or EFI_UNSUPPORTED
// for a processor without LPAE.
EFI_STATUS check_cpu_and_record_state();

// Completes the record with the state after ExitBootServices.  Calls no
// firmware service; needs the record of a successful check.
void record_exit_cpu_state();

#endif
