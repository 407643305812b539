// Firmware variables for the fake firmware: a store answered by GetVariable
// as the firmware does, with the names read kept in order.
//
//   fake::Variables vars(fw);
//   vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, {1});
//   ... run the code under test ...
//   EXPECT_EQ(vars.reads(), (std::vector<std::u16string>{u"SecureBoot", u"SetupMode"}));
//
// GetVariable answers EFI_NOT_FOUND for a name and vendor not stored, and
// EFI_BUFFER_TOO_SMALL (with the size needed) for a buffer too small; else
// it copies the data and gives the attributes when asked.  fw.fail() on
// GetVariable still takes precedence.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_VARIABLES_H
#define TESTS_FAKE_FIRMWARE_FAKE_VARIABLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "fake_firmware.h"

namespace fake {

// Attributes of a variable the firmware keeps across resets and shows at
// run time, as "SecureBoot" has.
inline constexpr UINT32 variable_default_attributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class Variables {
 public:
  // Installs itself as fw's GetVariable handler.
  explicit Variables(Firmware& fw);

  // Stores (or replaces) a variable.
  void set(const std::u16string& name, const EFI_GUID& vendor, std::vector<uint8_t> data,
           UINT32 attributes = variable_default_attributes);

  // The names GetVariable was asked for, in order.
  const std::vector<std::u16string>& reads() const { return reads_; }

 private:
  struct Variable {
    std::u16string name;
    EFI_GUID vendor;
    UINT32 attributes;
    std::vector<uint8_t> data;
  };
  EFI_STATUS get(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size, VOID* data);

  std::vector<Variable> store_;
  std::vector<std::u16string> reads_;
};

}  // namespace fake

#endif
