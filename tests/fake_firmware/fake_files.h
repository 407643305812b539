// A volume for the fake firmware: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on the
// loaded image's DeviceHandle, its root directory and the files in it, with
// every call recorded and every handle accounted for.
//
//   fake::Files files(fw);
//   files.add(u"dtbs\\board.dtb", {.data = bytes});
//   files.add(u"short.dtb", {.data = bytes, .read_limit = 100});  // then 0-byte reads
//   ... run the code under test ...
//   EXPECT_EQ(files.log(), (std::vector<std::string>{"OpenVolume", "Open dtbs\\board.dtb", ...}));
//   EXPECT_EQ(files.open_handles(), 0u);
//
// Paths are looked up as Open receives them, less one leading '\', and
// compared exactly; a path not added answers EFI_NOT_FOUND.  GetInfo
// answers EFI_FILE_INFO_ID only, EFI_BUFFER_TOO_SMALL (with the size
// needed) for a buffer too small for the record and the last path
// component.  Read delivers the file's data from the current position.  A
// call on a handle that is closed, a second Close, and a handle still open
// when the fake goes fail the running test.  The protocol and every handle live in the
// fake's low memory, so the stub keeps real 32-bit pointers to them.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_FILES_H
#define TESTS_FAKE_FIRMWARE_FAKE_FILES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_file.h"
#include "fake_firmware.h"

namespace fake {

class Files {
 public:
  struct File {
    std::vector<uint8_t> data;
    // The FileSize GetInfo reports; the data's size when unset.
    std::optional<uint64_t> file_size = std::nullopt;
    // The Attribute GetInfo reports (EFI_FILE_DIRECTORY: a directory,
    // whose data the test gives as it likes).
    uint64_t attribute = 0;
    // Statuses returned in place of the service's work.
    EFI_STATUS open_status = EFI_SUCCESS;
    EFI_STATUS info_status = EFI_SUCCESS;
    EFI_STATUS read_status = EFI_SUCCESS;
    unsigned read_status_nth = 0;  // read_status on this Read only (1 = the first); 0 = every one
    // Bytes one Read delivers at most (0: as many as asked).
    uint32_t read_chunk = 0;
    // Bytes delivered in all; Reads after them succeed with 0 bytes.
    std::optional<uint32_t> read_limit = std::nullopt;
    // Added to the count each Read reports (nothing more is written).
    uint32_t read_overreport = 0;
  };

  // Registers the protocol on the loaded image's DeviceHandle (given a
  // handle of its own here).
  explicit Files(Firmware& fw);
  // A handle still open fails the running test.
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  void add(const std::u16string& path, File file) { files_[path] = std::move(file); }

  // OpenVolume's status in place of its work; with volume_null, success
  // with no root handle.
  EFI_STATUS open_volume_status = EFI_SUCCESS;
  bool volume_null = false;

  // Every call, in order: "OpenVolume", "Open <path>", "GetInfo <path>",
  // "Read <path> <count asked>", "Close <path>" (the volume is "\").
  const std::vector<std::string>& log() const { return log_; }
  // Handles opened (the volume included) and not closed.
  size_t open_handles() const;
  // The paths Open was asked for, as UTF-16.
  const std::vector<std::u16string>& opened() const { return opened_; }

 private:
  struct Slot {
    EFI_FILE_PROTOCOL protocol;
    Files* owner;
    size_t handle;  // index into handles_
  };
  struct FsSlot {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    Files* owner;
  };
  struct Handle {
    std::u16string path;  // empty for the volume
    bool volume;
    bool open;
    uint64_t position;
    unsigned reads;
  };

  static EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
  static EFI_STATUS EFIAPI open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** handle, const CHAR16* name,
                                UINT64 mode, UINT64 attributes);
  static EFI_STATUS EFIAPI close(EFI_FILE_PROTOCOL* self);
  static EFI_STATUS EFIAPI read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer);
  static EFI_STATUS EFIAPI get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, VOID* buffer);

  // The handle behind `self`, or nullptr (the test failed) when it is not
  // an open one.
  static Handle* live(EFI_FILE_PROTOCOL* self, const char* service);
  EFI_FILE_PROTOCOL* new_handle(const std::u16string& path, bool volume);
  std::string name_of(const Handle& handle) const;

  Firmware& fw_;
  FsSlot* fs_;
  std::map<std::u16string, File> files_;
  std::vector<Handle> handles_;
  std::vector<std::string> log_;
  std::vector<std::u16string> opened_;
};

}  // namespace fake

#endif
