/*
 * Serves an initrd to the code under test through a LocateDevicePath handler and a LoadFile
 * service that both read the Initrd's public settings at call time, so a test can change them
 * between calls. Locating yields the handle; load_file then finds its Initrd through the Slot
 * around the protocol and logs the call. The handler holds a bare pointer to the Initrd, which
 * must outlive calls made through fw.
 */
#include "fake_initrd.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {

// The initrd media device path byte for byte, written out here rather than
// taken from the stub's headers, so that a wrong layout there finds no
// handle.
constexpr uint8_t initrd_media_path[24] = {
    0x04, 0x03, 0x14, 0x00,                          // vendor media node, 20 bytes
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,  // 5568E427-68FC-4F3D-
    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,  // AC74-CA555231CC68
    0x7f, 0xff, 0x04, 0x00,                          // end of the entire path
};
constexpr size_t end_node_offset = 20;

}  // namespace

Initrd::Initrd(Firmware& fw, bool present_)
    : present(present_), slot_(fw.low_new<Slot>()), handle_(fw.low_alloc(1)), bare_handle_(fw.low_alloc(1)) {
  slot_->protocol.LoadFile = load_file;
  slot_->owner = this;
  fw.add_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &slot_->protocol);
  fw.handlers.LocateDevicePath = [this](const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                        EFI_HANDLE* device) { return locate_device_path(protocol, path, device); };
}

EFI_STATUS Initrd::locate_device_path(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                      EFI_HANDLE* device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  // The path is compared last, and 24 bytes are read from it, so a foreign GUID is refused without
  // touching the path.
  if (!present || !efi_guid_equal(*protocol, EFI_LOAD_FILE2_PROTOCOL_GUID) ||
      std::memcmp(*path, initrd_media_path, sizeof initrd_media_path) != 0)
    return EFI_NOT_FOUND;
  *device = handle_has_protocol ? handle_ : bare_handle_;
  *path = remaining ? *remaining
                    : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + end_node_offset);
  // Reached on success only, so a failed lookup leaves the previous value in place.
  handed_back_ = *path;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Initrd::load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                    BOOLEAN boot_policy, UINTN* size, VOID* buffer) {
  Initrd& initrd = *reinterpret_cast<Slot*>(self)->owner;
  if (size == nullptr) {
    report_failure("LoadFile without a size");
    return EFI_INVALID_PARAMETER;
  }
  // size_in is captured here, before *size is overwritten; size_out is filled in at the end.
  Load load = {path, boot_policy, *size, buffer, *size, EFI_SUCCESS};
  // With 5000 bytes of content and loaded_size 3000, a call with no buffer reports 5000; a second
  // with a 5000-byte buffer copies all 5000 but reports 3000.
  if (buffer == nullptr || *size < initrd.content.size()) {
    load.status = initrd.query_status;
    *size = initrd.query_size.value_or(initrd.content.size());
  } else {
    // A failing load_status leaves buffer and *size untouched, so size_out equals size_in.
    load.status = initrd.load_status;
    if (load.status == EFI_SUCCESS) {
      std::copy(initrd.content.begin(), initrd.content.end(), static_cast<uint8_t*>(buffer));
      *size = initrd.loaded_size.value_or(initrd.content.size());
    }
  }
  load.size_out = *size;
  initrd.loads_.push_back(load);
  return load.status;
}

}  // namespace fake
