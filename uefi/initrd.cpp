// Initrd from the media device path.
//
// Whatever component installed the initrd media device path on a handle
// also installed EFI_LOAD_FILE2_PROTOCOL there; its LoadFile is asked for
// the size first and then fills pages taken below the hard limit.  Every
// size the provider reports is checked before it is used: it sizes pages,
// and the device tree records it as the initrd's extent.
#include "initrd.h"

#include "console.h"
#include "efi/efi_load_file2.h"
#include "memory.h"
#include "protocols.h"
#include "stub.h"

namespace {

// One vendor media node with the initrd GUID, then the end node: plain
// bytes in read-only data, 24 in all.
struct initrd_device_path {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_device_path) == 24 && offsetof(initrd_device_path, end) == 20);

constexpr initrd_device_path initrd_media_device_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, QUARN_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// The look-ups' answer: EFI_NOT_FOUND means there is no initrd, which is
// no failure; any other status is passed on and nothing is written.
EFI_STATUS no_initrd(EFI_STATUS status, uint32_t* address, uint32_t* size, uint32_t* allocated_size) {
  if (status != EFI_NOT_FOUND) return status;
  *address = 0;
  *size = 0;
  *allocated_size = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_initrd_from_media_path(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* address,
                                       uint32_t* size, uint32_t* allocated_size,
                                       uint32_t soft_limit, uint32_t hard_limit) {
  (void)image;
  (void)soft_limit;
  if (address == nullptr || size == nullptr || allocated_size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

  // LocateDevicePath moves the pointer past the nodes the handle's own path
  // matched.  What it leaves is the firmware's business: it goes back to
  // LoadFile as the file's path and is never read here.  The firmware does
  // not write through it, so the constant path can be handed over.
  EFI_DEVICE_PATH_PROTOCOL* remaining =
      const_cast<EFI_DEVICE_PATH_PROTOCOL*>(&initrd_media_device_path.vendor.Header);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &handle);
  if (status != EFI_SUCCESS) return no_initrd(status, address, size, allocated_size);

  EFI_LOAD_FILE2_PROTOCOL* load_file = nullptr;
  status = handle_protocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&load_file));
  if (status != EFI_SUCCESS) return no_initrd(status, address, size, allocated_size);
  if (load_file == nullptr) return EFI_LOAD_ERROR;

  // The size query: no buffer, so a provider with an initrd answers
  // EFI_BUFFER_TOO_SMALL and its size.  Success here means there is nothing
  // to load, and an empty initrd is no initrd to hand on either.
  UINTN reported = 0;
  status = load_file->LoadFile(load_file, remaining, /*BootPolicy=*/0, &reported, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || reported == 0) return EFI_LOAD_ERROR;
  // More than a 32-bit address space holds cannot be given pages; up to
  // 4 GiB the page count does not wrap and the firmware decides.
  if (uint64_t{reported} >> 32 != 0) return EFI_OUT_OF_RESOURCES;
  const uint32_t pages_size = static_cast<uint32_t>(reported);

  uint32_t pages = 0;
  status = allocate_pages_below(pages_size, &pages, hard_limit);
  if (status != EFI_SUCCESS) return status;

  // The loading call.  A provider may report fewer bytes than it announced,
  // which are kept; more than the pages hold means it wrote, or claims,
  // what it had no room for.
  UINTN loaded = pages_size;
  status = load_file->LoadFile(load_file, remaining, /*BootPolicy=*/0, &loaded,
                               reinterpret_cast<VOID*>(static_cast<uintptr_t>(pages)));
  if (status != EFI_SUCCESS || loaded == 0 || loaded > pages_size) {
    free_pages_of_size(pages_size, pages);
    return EFI_LOAD_ERROR;
  }

  *address = pages;
  *size = static_cast<uint32_t>(loaded);
  *allocated_size = pages_size;
  stub_log_printf(STUB_LOG_INFO "Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}
