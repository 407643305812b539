// All of the UEFI type layer.  Files that need one concern include its
// header alone.
#ifndef INCLUDE_EFI_EFI_H
#define INCLUDE_EFI_EFI_H

#include "efi/efi_boot_services.h"
#include "efi/efi_console.h"
#include "efi/efi_device_path.h"
#include "efi/efi_loaded_image.h"
#include "efi/efi_memory.h"
#include "efi/efi_runtime_services.h"
#include "efi/efi_system_table.h"
#include "efi/efi_types.h"

#endif
