// The Secure Boot state from the firmware's variables: which variables are
// read, in which order, and the one answer that opens "dtb=".
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_variables.h"
#include "secure_boot.h"

namespace {

using fake::Service;

// A variable as the firmware holds it: its bytes and attributes.
struct Stored {
  std::vector<uint8_t> data;
  // Cases that give no attributes rely on this default counting as non-volatile, as "non-volatile
  // MokSBStateRT 1 does not count" does.
  UINT32 attributes = fake::variable_default_attributes;
};

// Leaves out EFI_VARIABLE_NON_VOLATILE, which is what makes a variable volatile.
constexpr UINT32 volatile_attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The cases fill these fields by position, so a new field or a changed order affects each row.
struct Case {
  const char* name;
  // Empty means the variable does not exist, which differs from one that holds a 0 byte.
  std::optional<Stored> secure_boot, setup_mode, mok_state;
  EFI_STATUS secure_boot_failure;  // EFI_SUCCESS: no failure injected
  uint32_t expected;
  // Names in the order read. A read that fails by injection is not listed, so the last case
  // expects an empty list.
  std::vector<std::u16string> reads;
  std::string console;
};

const std::u16string sb = u"SecureBoot", sm = u"SetupMode", mok = u"MokSBStateRT";
const std::string enabled_message = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const std::string unknown_message = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

// Rows that should stop early still supply the later variables where reading them could matter:
// the first has SetupMode and MokSBStateRT stored, yet expects only SecureBoot to be read. The
// two-byte values do not fit a one-byte read; that makes SecureBoot unknown, but for SetupMode and
// MokSBStateRT it counts the same as having no such variable.
const Case cases[] = {
    {"no SecureBoot: disabled, nothing else read", std::nullopt, Stored{{0}}, Stored{{0}}, EFI_SUCCESS,
     secure_boot_disabled, {sb}, ""},
    {"SecureBoot 0, no SetupMode", Stored{{0}}, std::nullopt, std::nullopt, EFI_SUCCESS, secure_boot_disabled,
     {sb, sm}, ""},
    {"setup mode: disabled, MokSBStateRT not read", Stored{{1}}, Stored{{1}}, Stored{{0}, volatile_attributes},
     EFI_SUCCESS, secure_boot_disabled, {sb, sm}, ""},
    {"SecureBoot 2 in user mode, no MokSBStateRT", Stored{{2}}, Stored{{0}}, std::nullopt, EFI_SUCCESS,
     secure_boot_enabled, {sb, sm, mok}, enabled_message},
    {"SecureBoot 1, no SetupMode, no MokSBStateRT", Stored{{1}}, std::nullopt, std::nullopt, EFI_SUCCESS,
     secure_boot_enabled, {sb, sm, mok}, enabled_message},
    {"SetupMode 2 counts as user mode", Stored{{1}}, Stored{{2}}, std::nullopt, EFI_SUCCESS, secure_boot_enabled,
     {sb, sm, mok}, enabled_message},
    {"two-byte SetupMode counts as user mode", Stored{{1}}, Stored{{1, 0}}, std::nullopt, EFI_SUCCESS,
     secure_boot_enabled, {sb, sm, mok}, enabled_message},
    {"volatile MokSBStateRT 1: disabled", Stored{{1}}, Stored{{0}}, Stored{{1}, volatile_attributes}, EFI_SUCCESS,
     secure_boot_disabled, {sb, sm, mok}, ""},
    {"non-volatile MokSBStateRT 1 does not count", Stored{{1}}, Stored{{0}}, Stored{{1}}, EFI_SUCCESS,
     secure_boot_enabled, {sb, sm, mok}, enabled_message},
    {"volatile MokSBStateRT 0", Stored{{1}}, Stored{{0}}, Stored{{0}, volatile_attributes}, EFI_SUCCESS,
     secure_boot_enabled, {sb, sm, mok}, enabled_message},
    {"two-byte MokSBStateRT", Stored{{1}}, Stored{{0}}, Stored{{1, 0}, volatile_attributes}, EFI_SUCCESS,
     secure_boot_enabled, {sb, sm, mok}, enabled_message},
    {"two-byte SecureBoot: unknown", Stored{{0, 0}}, Stored{{1}}, std::nullopt, EFI_SUCCESS, secure_boot_unknown,
     {sb}, unknown_message},
    {"SecureBoot read fails: unknown", Stored{{0}}, Stored{{1}}, std::nullopt, EFI_DEVICE_ERROR,
     secure_boot_unknown, {}, unknown_message},
};

class SecureBootTest : public ::testing::TestWithParam<Case> {
 protected:
  // Must be declared before vars, which is constructed from it.
  fake::Firmware fw;
  fake::Variables vars{fw};
};

TEST_P(SecureBootTest, StateFromVariables) {
  const Case& c = GetParam();
  if (c.secure_boot) vars.set(sb, EFI_GLOBAL_VARIABLE, c.secure_boot->data, c.secure_boot->attributes);
  if (c.setup_mode) vars.set(sm, EFI_GLOBAL_VARIABLE, c.setup_mode->data, c.setup_mode->attributes);
  // MokSBStateRT lives under its own vendor GUID, unlike the other two, which are global
  // variables.
  if (c.mok_state) vars.set(mok, secure_boot_state_vendor_guid, c.mok_state->data, c.mok_state->attributes);
  // The same names under the other vendor must not be taken for them.
  vars.set(mok, EFI_GLOBAL_VARIABLE, {1}, volatile_attributes);
  // Both decoys would change the result if the vendor were ignored: the volatile MokSBStateRT of 1
  // would turn an enabled case into disabled, and this SecureBoot of 0 would give the first case a
  // variable it should not find.
  vars.set(sb, secure_boot_state_vendor_guid, {0});
  if (c.secure_boot_failure != EFI_SUCCESS) fw.fail(Service::GetVariable, c.secure_boot_failure, 1);

  EXPECT_EQ(secure_boot_state(), c.expected);
  // Comparing the whole list checks the order and also that nothing is read after the answer is
  // settled.
  EXPECT_EQ(vars.reads(), c.reads);
  EXPECT_EQ(fw.console_text(), c.console);
  // Every read asks for one byte; only MokSBStateRT's asks for attributes.
  const std::vector<fake::Call> calls = fw.calls(Service::GetVariable);
  // args[2] is GetVariable's attributes pointer, null when the caller does not want them. Index 2
  // is MokSBStateRT because it is read third; a run that stops earlier checks only the reads it
  // made.
  for (size_t i = 0; i < calls.size() && i < 3; ++i) EXPECT_EQ(calls[i].args[2] != 0, i == 2) << "read " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureBootTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // Characters outside letters and digits become underscores, so
                           // "SecureBoot 0, no SetupMode" turns into SecureBoot_0__no_SetupMode.
                           // The cast keeps isalnum defined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
