// Protocol and handle look-ups: one call each for the many places that ask the
// firmware for a protocol interface.
#ifndef UEFI_PROTOCOLS_H
#define UEFI_PROTOCOLS_H

#include "efi/efi.h"

// HandleProtocol: the interface `guid` names on `handle`.
EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface);

// LocateProtocol: the first interface `guid` names, with no registration.
EFI_STATUS locate_protocol(const EFI_GUID* guid, VOID** interface);

// LocateHandle ByProtocol: the handles with `guid` into `buffer` (nullptr
// asks for the size), *size in and out as the firmware defines it.
EFI_STATUS locate_handles(const EFI_GUID* guid, UINTN* size, EFI_HANDLE* buffer);

#endif
