/*
 * Serves the file protocol calls from files held in memory. The calls arrive as static functions
 * with only a protocol pointer, so that pointer is cast back to the slot around it, which leads to
 * the owning Files and, for a file handle, to its entry in handles_. OpenVolume hands out the root
 * handle, Open on the root hands out file handles, and later calls on those find their data in
 * files_ by the handle's path. Statuses and limits set by the test replace or shorten the normal
 * answers, while misuse goes to report_failure.
 */
#include "fake_files.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {

// The device the image was loaded from: a handle of the volume's own.
char device_handle_token;

}  // namespace

// The slot keeps a pointer to this object, so the object must stay at one address for as long as
// the protocol can be called. DeviceHandle is set first because the protocol is registered under
// it.
Files::Files(Firmware& fw) : fw_(fw), fs_(fw.low_new<FsSlot>()) {
  fs_->protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  fs_->protocol.OpenVolume = open_volume;
  fs_->owner = this;
  EFI_LOADED_IMAGE_PROTOCOL* image = fw.use_loaded_image();
  image->DeviceHandle = &device_handle_token;
  fw.add_protocol(image->DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_->protocol);
}

Files::~Files() {
  for (const Handle& handle : handles_)
    if (handle.open) report_failure("file handle of " + name_of(handle) + " never closed");
}

size_t Files::open_handles() const {
  return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

std::string Files::name_of(const Handle& handle) const {
  return handle.volume ? std::string("\\") : utf16_to_utf8(handle.path);
}

// The slot stores an index, not a pointer, because push_back may move the entries of handles_. For
// the same reason a Handle pointer from live must not be used after this call.
EFI_FILE_PROTOCOL* Files::new_handle(const std::u16string& path, bool volume) {
  auto* slot = fw_.low_new<Slot>();
  slot->protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  slot->protocol.Open = open;
  slot->protocol.Close = close;
  slot->protocol.Read = read;
  slot->protocol.GetInfo = get_info;
  slot->owner = this;
  slot->handle = handles_.size();
  handles_.push_back({path, volume, true, 0, 0});
  return &slot->protocol;
}

Files::Handle* Files::live(EFI_FILE_PROTOCOL* self, const char* service) {
  if (self == nullptr) {
    report_failure(std::string("file ") + service + " called with a NULL handle");
    return nullptr;
  }
  // The cast relies on protocol being the first member of Slot.
  auto* slot = reinterpret_cast<Slot*>(self);
  Handle& handle = slot->owner->handles_[slot->handle];
  if (!handle.open) {
    report_failure(std::string("file ") + service + " called on the closed handle of " +
                   slot->owner->name_of(handle));
    return nullptr;
  }
  return &handle;
}

EFI_STATUS EFIAPI Files::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
  Files& files = *reinterpret_cast<FsSlot*>(self)->owner;
  files.log_.push_back("OpenVolume");
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  if (files.open_volume_status != EFI_SUCCESS) return files.open_volume_status;
  *root = files.volume_null ? nullptr : files.new_handle(u"", true);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Files::open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** handle, const CHAR16* name,
                              UINT64 mode, UINT64 attributes) {
  Handle* dir = live(self, "Open");
  if (dir == nullptr) return EFI_INVALID_PARAMETER;
  Files& files = *reinterpret_cast<Slot*>(self)->owner;
  const std::u16string path = name != nullptr ? std::u16string(name) : u"";
  files.log_.push_back("Open " + utf16_to_utf8(path));
  // Recorded before any check or lookup and with a leading backslash kept, so failed Opens appear
  // too; a NULL name is recorded as an empty path.
  files.opened_.push_back(path);
  if (handle == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  if (!dir->volume) report_failure("Open called on a file, not on the volume");
  if (mode != EFI_FILE_MODE_READ || attributes != 0) report_failure("Open asked for more than reading");
  // Drops one leading backslash only: "\dtbs\board.dtb" is looked up as "dtbs\board.dtb".
  const std::u16string key = !path.empty() && path[0] == u'\\' ? path.substr(1) : path;
  const auto it = files.files_.find(key);
  if (it == files.files_.end()) return EFI_NOT_FOUND;
  if (it->second.open_status != EFI_SUCCESS) return it->second.open_status;
  *handle = files.new_handle(key, false);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Files::close(EFI_FILE_PROTOCOL* self) {
  Handle* handle = live(self, "Close");
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  Files& files = *reinterpret_cast<Slot*>(self)->owner;
  files.log_.push_back("Close " + files.name_of(*handle));
  // The entry stays in handles_, which keeps the other indexes valid and lets live recognise a
  // later call on this handle.
  handle->open = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Files::get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  Handle* handle = live(self, "GetInfo");
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  Files& files = *reinterpret_cast<Slot*>(self)->owner;
  files.log_.push_back("GetInfo " + files.name_of(*handle));
  if (type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  if (handle->volume) report_failure("GetInfo asked of the volume");
  const File& file = files.files_.at(handle->path);
  if (file.info_status != EFI_SUCCESS) return file.info_status;

  const size_t slash = handle->path.rfind(u'\\');
  const std::u16string leaf = slash == std::u16string::npos ? handle->path : handle->path.substr(slash + 1);
  // The name counts with its terminator: for "dtbs\board.dtb" the leaf has 9 characters, so (9 +
  // 1) * 2 = 20 bytes are added to the record.
  const UINTN needed = sizeof(EFI_FILE_INFO) + (leaf.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only after the size, so a caller may ask for the size needed with a NULL buffer and a
  // size of 0.
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO info = {};
  info.Size = needed;
  info.FileSize = file.file_size.value_or(file.data.size());
  // Rounds up to a multiple of 512: 100 gives 512, 512 stays 512 and 0 stays 0.
  info.PhysicalSize = (info.FileSize + 511) & ~uint64_t{511};
  info.Attribute = file.attribute;
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof info, leaf.c_str(), (leaf.size() + 1) * sizeof(CHAR16));
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Files::read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
  Handle* handle = live(self, "Read");
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  Files& files = *reinterpret_cast<Slot*>(self)->owner;
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  files.log_.push_back("Read " + files.name_of(*handle) + " " + std::to_string(*size));
  if (handle->volume) report_failure("Read of the volume");
  const File& file = files.files_.at(handle->path);
  // The count belongs to the handle, so opening the file again starts read_status_nth afresh. A
  // Read that returns read_status is counted but leaves the position and *size alone.
  ++handle->reads;
  if (file.read_status != EFI_SUCCESS && (file.read_status_nth == 0 || file.read_status_nth == handle->reads))
    return file.read_status;
  if (buffer == nullptr && *size != 0) return EFI_INVALID_PARAMETER;

  // With 300 bytes of data, a read_limit of 100 and a read_chunk of 64, Reads asking for 256
  // deliver 64, then 36, then 0 bytes.
  uint64_t end = file.data.size();
  if (file.read_limit) end = std::min<uint64_t>(end, *file.read_limit);
  // The comparison keeps the unsigned subtraction from wrapping if add has since replaced the file
  // with a shorter one.
  const uint64_t available = handle->position < end ? end - handle->position : 0;
  uint64_t count = std::min<uint64_t>(*size, available);
  if (file.read_chunk != 0) count = std::min<uint64_t>(count, file.read_chunk);
  // Exactly the bytes delivered are written: AddressSanitizer or the
  // caller's checks catch a buffer shorter than the count asked.
  if (count != 0) std::memcpy(buffer, file.data.data() + handle->position, count);
  // Moves by the bytes copied, not by the count reported: with a read_overreport of 4, a Read that
  // copies 36 reports 40 and the next one starts 36 further on. A Read of 0 bytes is never
  // inflated, so the end of the file still shows.
  handle->position += count;
  *size = static_cast<UINTN>(count + (count != 0 ? file.read_overreport : 0));
  return EFI_SUCCESS;
}

}  // namespace fake
