// PE32 entry point, called by the UEFI firmware with the image handle and
// the system table.
#include <stdint.h>

namespace {
// EFI_UNSUPPORTED for a 32-bit firmware: the high bit of UINTN set, plus 3.
constexpr uint32_t efi_unsupported = 0x80000003u;
}  // namespace

// The UEFI road is not built yet: every start through the firmware is
// refused, and the firmware gets control back at once.
extern "C" uint32_t uefi_image_entry(void* image_handle, void* system_table) {
  (void)image_handle;
  (void)system_table;
  return efi_unsupported;
}
