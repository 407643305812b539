// Protocol and handle look-ups: see protocols.h.
#include "protocols.h"

#include "stub.h"

// Each wrapper forwards to the boot services table and returns the firmware's status unchanged, so
// firmware_system_table must already be stored and boot services must not have ended.
EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
  return firmware_system_table->BootServices->HandleProtocol(handle, guid, interface);
}

EFI_STATUS locate_protocol(const EFI_GUID* guid, VOID** interface) {
  return firmware_system_table->BootServices->LocateProtocol(guid, nullptr, interface);
}

EFI_STATUS locate_handles(const EFI_GUID* guid, UINTN* size, EFI_HANDLE* buffer) {
  return firmware_system_table->BootServices->LocateHandle(ByProtocol, guid, nullptr, size, buffer);
}
