// Secure Boot state.
//
// Each variable is read into a single byte with a size of 1: a longer
// variable answers EFI_BUFFER_TOO_SMALL and counts as unreadable.
#include "secure_boot.h"

#include "console.h"
#include "stub.h"

namespace {

// GetVariable of a one-byte variable into *value; attributes when asked.
EFI_STATUS read_byte_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, uint8_t* value) {
  UINTN size = 1;
  return firmware_system_table->RuntimeServices->GetVariable(name, vendor, attributes, &size, value);
}

}  // namespace

uint32_t secure_boot_state() {
  static const CHAR16 secure_boot_name[] = u"SecureBoot";
  static const CHAR16 setup_mode_name[] = u"SetupMode";
  static const CHAR16 mok_state_name[] = u"MokSBStateRT";

  uint8_t secure_boot = 0;
  EFI_STATUS status = read_byte_variable(secure_boot_name, &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Could not determine UEFI Secure Boot status.\n");
    return secure_boot_unknown;
  }

  // A "SetupMode" that cannot be read counts as user mode.
  uint8_t setup_mode = 0;
  read_byte_variable(setup_mode_name, &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

  // The shim's volatile "MokSBStateRT" = 1 means validation was turned off;
  // a non-volatile one could have been planted, so it does not count.
  uint8_t mok_state = 0;
  UINT32 attributes = 0;
  status = read_byte_variable(mok_state_name, &secure_boot_state_vendor_guid, &attributes, &mok_state);
  if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
    return secure_boot_disabled;

  stub_log_printf(STUB_LOG_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
