// The initrd media device path for the fake firmware: LocateDevicePath
// answering for it, and EFI_LOAD_FILE2_PROTOCOL on its handle, whose
// LoadFile hands out `content`.
//
//   fake::Initrd initrd(fw);
//   initrd.content = std::vector<uint8_t>(5000, 0xa5);
//   initrd.loaded_size = 3000;      // the loading call reports fewer bytes
//   ... run the code under test ...
//   EXPECT_EQ(initrd.loads()[0].size_in, 0u);
//
// LocateDevicePath answers EFI_NOT_FOUND while `present` is false, for a
// protocol other than EFI_LOAD_FILE2_PROTOCOL, and for any path but the 24
// bytes of the initrd media device path (a vendor media node with
// QUARN_EFI_INITRD_MEDIA_GUID, then the end node), as when no handle
// carries it.  Otherwise it gives the provider's handle and moves the path
// pointer to the end node, or to `remaining` when that is set.
//
// LoadFile without a buffer, or with a buffer smaller than `content`,
// answers `query_status` (EFI_BUFFER_TOO_SMALL by default) and the size
// `query_size`, by default the content's.  With a large enough buffer it
// answers `load_status`; on success it copies the content and reports
// `loaded_size`, by default the content's size.  It never writes beyond the
// buffer size it is given, whatever it reports.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_INITRD_H
#define TESTS_FAKE_FIRMWARE_FAKE_INITRD_H

#include <cstdint>
#include <optional>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_load_file2.h"
#include "fake_firmware.h"

namespace fake {

class Initrd {
 public:
  // One LoadFile call as it was made and answered.
  struct Load {
    EFI_DEVICE_PATH_PROTOCOL* path;
    BOOLEAN boot_policy;
    UINTN size_in;   // *BufferSize on entry
    VOID* buffer;
    UINTN size_out;  // *BufferSize on return
    EFI_STATUS status;
  };

  // Installs LocateDevicePath and registers the protocol with fw.
  explicit Initrd(Firmware& fw, bool present = true);
  Initrd(const Initrd&) = delete;
  Initrd& operator=(const Initrd&) = delete;

  bool present;
  // False: LocateDevicePath gives a handle that carries no protocol.
  bool handle_has_protocol = true;
  // The path pointer LocateDevicePath hands back, instead of the end node.
  std::optional<EFI_DEVICE_PATH_PROTOCOL*> remaining;

  std::vector<uint8_t> content;
  EFI_STATUS query_status = EFI_BUFFER_TOO_SMALL;
  std::optional<UINTN> query_size;
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<UINTN> loaded_size;

  EFI_HANDLE handle() const { return handle_; }
  EFI_LOAD_FILE2_PROTOCOL* protocol() { return &slot_->protocol; }
  const std::vector<Load>& loads() const { return loads_; }
  // The path pointer the last successful LocateDevicePath handed back.
  EFI_DEVICE_PATH_PROTOCOL* handed_back() const { return handed_back_; }

 private:
  struct Slot {
    EFI_LOAD_FILE2_PROTOCOL protocol;  // first, so that the protocol pointer is the slot's
    Initrd* owner;
  };
  static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                     BOOLEAN boot_policy, UINTN* size, VOID* buffer);
  EFI_STATUS locate_device_path(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);

  Slot* slot_;
  EFI_HANDLE handle_;
  EFI_HANDLE bare_handle_;
  std::vector<Load> loads_;
  EFI_DEVICE_PATH_PROTOCOL* handed_back_ = nullptr;
};

}  // namespace fake

#endif
