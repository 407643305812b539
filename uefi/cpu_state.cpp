// Processor state at entry and at the hand-over, and the LPAE check.
#include "cpu_state.h"

#include "config_table.h"
#include "console.h"
#include "cpu_access.h"
#include "memory.h"
#include "stub.h"

cpu_state_record* current_cpu_state = nullptr;

namespace {

// ID_MMFR0.VMSA, bits [3:0], a signed field: 5 and above (up to 7) include
// the long-descriptor translation table format; values with bit 3 set are
// negative and say nothing of it.
constexpr uint32_t vmsa_sign_bit = 0x8;
constexpr uint32_t vmsa_first_lpae = 5;

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & MODE_MASK) == MODE_HYP; }

// The control register of the mode `cpsr` names: HSCTLR in HYP mode (which
// only that mode may read), SCTLR in every other.  M is bit 0 of both.
uint32_t control_register_for(uint32_t cpsr) {
  return in_hyp_mode(cpsr) ? cpu_read_hsctlr() : cpu_read_sctlr();
}

bool has_lpae(uint32_t id_mmfr0) {
  const uint32_t vmsa = id_mmfr0 & ID_MMFR0_VMSA_MASK;
  return (vmsa & vmsa_sign_bit) == 0 && vmsa >= vmsa_first_lpae;
}

}  // namespace

EFI_STATUS check_cpu_and_record_state() {
  const uint32_t cpsr = cpu_read_cpsr();
  const uint32_t control = control_register_for(cpsr);

  stub_log_printf(STUB_LOG_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
                  (control & SCTLR_M) != 0 ? "en" : "dis");

  EFI_STATUS status =
      allocate_pool(EfiLoaderData, sizeof(cpu_state_record), reinterpret_cast<VOID**>(&current_cpu_state));
  if (status != EFI_SUCCESS)
    return stub_log_status(status, STUB_LOG_ERROR "allocate_pool() failed\n");
  current_cpu_state->entry_cpsr = cpsr;
  current_cpu_state->entry_sctlr = control;

  status = install_config_table(&cpu_state_table_guid, current_cpu_state);
  if (status != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "install_configuration_table() failed\n");
    free_pool(current_cpu_state);
    return status;
  }

  if (!has_lpae(cpu_read_id_mmfr0())) {
    stub_log_printf(STUB_LOG_ERROR "This LPAE kernel is not supported by your CPU\n");
    install_config_table(&cpu_state_table_guid, nullptr);
    free_pool(current_cpu_state);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

void record_exit_cpu_state() {
  const uint32_t cpsr = cpu_read_cpsr();
  current_cpu_state->exit_cpsr = cpsr;
  current_cpu_state->exit_sctlr = control_register_for(cpsr);
}
