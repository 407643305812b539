// The processor state record and the LPAE check against the fake firmware
// and the fake processor: the mode report, the record's entry and exit
// words, the refusal of a processor without long descriptors, and the
// clean-up of each failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cpu_state.h"
#include "fake_firmware/fake_cpu.h"
#include "fake_firmware/fake_firmware.h"
#include "stub.h"

namespace {

using fake::Service;

constexpr uint32_t cpsr_system = 0x600001df;

class CpuStateTest : public ::testing::Test {
 protected:
  fake::Firmware fw;
};

// The entry modes, as the firmware may start the stub.
struct ModeCase {
  const char* name;
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  const char* report;
  bool reads_hsctlr;
};

TEST_F(CpuStateTest, ReportsTheModeAndRecordsItsControlRegister) {
  const ModeCase cases[] = {
      {"svc, MMU on", fake::cpsr_svc, 0x00c5187d, 0x30c50838, "SVC mode with MMU enabled", false},
      {"svc, MMU off", fake::cpsr_svc, 0x00c50078, 0x30c50838, "SVC mode with MMU disabled", false},
      {"hyp, HYP MMU off", fake::cpsr_hyp, 0x00c5187d, 0x30c50838, "HYP mode with MMU disabled", true},
      {"hyp, HYP MMU on", fake::cpsr_hyp, 0x00c50078, 0x30c5183d, "HYP mode with MMU enabled", true},
      // Any mode but HYP is named SVC and uses SCTLR.
      {"system mode", cpsr_system, 0x00c5187d, 0x30c50838, "SVC mode with MMU enabled", false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fresh;
    fake::cpu.cpsr = c.cpsr;
    fake::cpu.sctlr = c.sctlr;
    fake::cpu.hsctlr = c.hsctlr;
    ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
    EXPECT_EQ(fresh.console_text(), std::string("EFI stub: Entering in ") + c.report + "\r\n");
    EXPECT_EQ(fake::cpu.hsctlr_reads > 0, c.reads_hsctlr);

    auto* record = static_cast<cpu_state_record*>(fresh.config_table(cpu_state_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, current_cpu_state);
    EXPECT_EQ(record->entry_cpsr, c.cpsr);
    EXPECT_EQ(record->entry_sctlr, c.reads_hsctlr ? c.hsctlr : c.sctlr);
    ASSERT_EQ(fresh.pool_blocks().size(), 1u);
    EXPECT_EQ(fresh.pool_blocks().begin()->second.size, 16u);
    EXPECT_EQ(fresh.pool_blocks().begin()->second.type, EfiLoaderData);
  }
}

TEST_F(CpuStateTest, ExitWordsFollowTheModeAtTheHandOver) {
  fake::cpu.cpsr = fake::cpsr_hyp;
  ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
  fw.forbid_boot_services();

  // Still in HYP mode: HSCTLR.
  fake::cpu.hsctlr = 0x30c50839;
  record_exit_cpu_state();
  EXPECT_EQ(current_cpu_state->exit_cpsr, fake::cpsr_hyp);
  EXPECT_EQ(current_cpu_state->exit_sctlr, 0x30c50839u);

  // Left for supervisor mode: SCTLR.
  fake::cpu.cpsr = fake::cpsr_svc;
  fake::cpu.sctlr = 0x00c50078;
  record_exit_cpu_state();
  EXPECT_EQ(current_cpu_state->exit_cpsr, fake::cpsr_svc);
  EXPECT_EQ(current_cpu_state->exit_sctlr, 0x00c50078u);
  EXPECT_EQ(current_cpu_state->entry_cpsr, fake::cpsr_hyp);
  EXPECT_EQ(fw.console_text(), "EFI stub: Entering in HYP mode with MMU disabled\r\n");
}

TEST_F(CpuStateTest, LpaeNeedsAVmsaFieldOfFiveToSeven) {
  for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
    SCOPED_TRACE(vmsa);
    fake::Firmware fresh;
    fake::cpu.id_mmfr0 = 0x10201100 | vmsa;
    const bool accepted = vmsa >= 5 && vmsa <= 7;
    EXPECT_EQ(check_cpu_and_record_state(), accepted ? EFI_SUCCESS : EFI_UNSUPPORTED);
    std::string expected = "EFI stub: Entering in SVC mode with MMU enabled\r\n";
    if (!accepted) expected += "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n";
    EXPECT_EQ(fresh.console_text(), expected);
    // A refused processor leaves no table and no allocation behind.
    EXPECT_EQ(fresh.config_table_count(), accepted ? 1u : 0u);
    EXPECT_EQ(fresh.pool_blocks().size(), accepted ? 1u : 0u);
    if (!accepted) {
      // The table was installed, then removed with a NULL table.
      const auto installs = fresh.calls(Service::InstallConfigurationTable);
      ASSERT_EQ(installs.size(), 2u);
      EXPECT_NE(installs[0].args[1], 0u);
      EXPECT_EQ(installs[1].args[1], 0u);
    }
  }
}

TEST_F(CpuStateTest, FirmwareFailuresPassTheirStatusAndHoldNothing) {
  struct Case {
    Service service;
    EFI_STATUS status;
    const char* message;
  };
  const Case cases[] = {
      {Service::AllocatePool, EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: allocate_pool() failed\r\n"},
      {Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: install_configuration_table() failed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fake::service_name(c.service));
    fake::Firmware fresh;
    fresh.fail(c.service, c.status);
    EXPECT_EQ(check_cpu_and_record_state(), c.status);
    // The mode report comes first in every case.
    EXPECT_EQ(fresh.console_text(), std::string("EFI stub: Entering in SVC mode with MMU enabled\r\n") + c.message);
    EXPECT_TRUE(fresh.pool_blocks().empty());
    EXPECT_EQ(fresh.config_table_count(), 0u);
  }
}

}  // namespace
