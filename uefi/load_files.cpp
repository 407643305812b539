// Files from a load option.
//
// The raw load options are searched for every occurrence of the name; the
// path behind each is opened on the image's own volume and the files are
// read one behind the other into one page buffer, which grows by a new
// allocation and a copy when the next file needs more pages.
//
// What the firmware reports is outside input: a file size is believed only
// while the total stays below 4 GiB less a page, and Read may never advance
// past what was asked of it.  A path that names a directory is refused.
// Every failure closes what is open and frees the buffer, so the caller
// holds nothing unless the call succeeds.
#include "load_files.h"

#include "cmdline.h"
#include "console.h"
#include "efi/efi_file.h"
#include "memory.h"
#include "protocols.h"
#include "string_routines.h"
#include "stub.h"

namespace {

// Path units copied behind the name at most; a NUL unit follows them.
constexpr uint32_t path_max_units = 255;

// The largest total the buffer may hold: its pages must still be counted
// and addressed in 32 bits.
constexpr uint64_t total_max = 0xfffff000;

// GetInfo's record: the fixed fields and room for 256 units of FileName.
// The path to open is assembled in that room before GetInfo overwrites it.
struct file_info_record {
  EFI_FILE_INFO info;
  CHAR16 file_name[path_max_units + 1];
};
static_assert(sizeof(file_info_record) == 0x250);

// The load options may lie at any byte address: units are read bytewise.
CHAR16 unit_at(const uint8_t* options, uint32_t index) {
  return static_cast<CHAR16>(options[2 * index] | options[2 * index + 1] << 8);
}

// Where the buffer stands: its address (0 until the first allocation) and
// the bytes loaded into it so far, which its pages always cover.
struct file_buffer {
  uint32_t address;
  uint32_t total;
};

// Replaces the buffer by one of `new_total` bytes' pages below the soft
// limit, else below the hard one, with the loaded bytes copied over.  On
// failure the old buffer is left as it was.
EFI_STATUS grow_buffer(file_buffer* buffer, uint32_t new_total, uint32_t soft_limit, uint32_t hard_limit) {
  uint32_t address = 0;
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (soft_limit < hard_limit) status = allocate_pages_below(new_total, &address, soft_limit);
  if (status == EFI_OUT_OF_RESOURCES) status = allocate_pages_below(new_total, &address, hard_limit);
  if (status != EFI_SUCCESS) return status;
  if (buffer->total != 0) {
    QUARN_STRING_ROUTINE(memcpy)(reinterpret_cast<void*>(static_cast<uintptr_t>(address)),
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(buffer->address)),
                                 buffer->total);
    free_pages_of_size(buffer->total, buffer->address);
  }
  buffer->address = address;
  return EFI_SUCCESS;
}

// Reads `size` bytes of `file` to `destination`.  A Read that delivers
// nothing while bytes remain, or claims more than it was asked for, fails.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, uint8_t* destination, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    UINTN count = size - done;
    const EFI_STATUS status = file->Read(file, &count, destination + done);
    if (status != EFI_SUCCESS) return status;
    // The file is shorter than GetInfo said.
    if (count == 0) return EFI_END_OF_FILE;
    if (count > size - done) return EFI_LOAD_ERROR;
    done += static_cast<uint32_t>(count);
  }
  return EFI_SUCCESS;
}

// A failure once the volume is open: prints `message` (which may show the
// path with %ls), closes the file when there is one and the volume, and
// frees the `loaded` bytes' pages of the buffer at `address`.
[[gnu::noinline]] EFI_STATUS fail_open_volume(EFI_STATUS status, const char* message, const CHAR16* path,
                                              EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL* volume,
                                              uint32_t loaded, uint32_t address) {
  stub_log_printf(message, path);
  if (file != nullptr) file->Close(file);
  volume->Close(volume);
  free_pages_of_size(loaded, address);
  return status;
}

}  // namespace

EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* name,
                                  uint32_t name_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  void* load_options = image->LoadOptions;
  uint32_t load_options_size = image->LoadOptionsSize;
  load_options_hook(&load_options, &load_options_size);
  const auto* options = static_cast<const uint8_t*>(load_options);
  const uint32_t units = options != nullptr ? load_options_size / 2 : 0;
  const uint32_t name_units = name_bytes / 2;

  EFI_FILE_PROTOCOL* volume = nullptr;
  file_buffer buffer = {0, 0};
  file_info_record record;
  uint32_t search = 0;

  for (;;) {
    // The name, with at least one unit of the options behind it.  Each
    // round uses up at least one unit behind the name, so the search ends.
    uint32_t at = search;
    while (units - at > name_units && QUARN_STRING_ROUTINE(memcmp)(options + 2 * at, name, name_bytes) != 0)
      ++at;
    if (units - at <= name_units) break;

    // The path: leading separators dropped, '/' taken as '\', ended by a
    // NUL, a line feed or a space (used up), the end of the options, or
    // the room's last unit (the rest is searched on).
    uint32_t next = at + name_units;
    while (next < units && (unit_at(options, next) == u'\\' || unit_at(options, next) == u'/')) ++next;
    uint32_t length = 0;
    while (next < units && length < path_max_units) {
      const CHAR16 unit = unit_at(options, next++);
      if (unit == 0 || unit == u'\n' || unit == u' ') break;
      record.file_name[length++] = unit == u'/' ? u'\\' : unit;
    }
    record.file_name[length] = 0;
    search = next;

    if (volume == nullptr) {
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto = nullptr;
      EFI_STATUS status = handle_protocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                             reinterpret_cast<VOID**>(&fs_proto));
      if (status == EFI_SUCCESS && fs_proto == nullptr) status = EFI_NOT_FOUND;
      if (status != EFI_SUCCESS)
        return stub_log_status(status, STUB_LOG_ERROR "Failed to handle fs_proto\n");
      status = fs_proto->OpenVolume(fs_proto, &volume);
      if (status == EFI_SUCCESS && volume == nullptr) status = EFI_NOT_FOUND;
      if (status != EFI_SUCCESS)
        return stub_log_status(status, STUB_LOG_ERROR "Failed to open volume\n");
    }

    EFI_FILE_PROTOCOL* file = nullptr;
    EFI_STATUS status = volume->Open(volume, &file, record.file_name, EFI_FILE_MODE_READ, 0);
    if (status == EFI_SUCCESS && file == nullptr) status = EFI_NOT_FOUND;
    if (status != EFI_SUCCESS)
      return fail_open_volume(status, STUB_LOG_ERROR "Failed to open file: %ls\n", record.file_name,
                              nullptr, volume, buffer.total, buffer.address);

    // A GetInfo that reports success without filling the record finds an
    // empty file rather than what the stack held.
    QUARN_STRING_ROUTINE(memset)(&record.info, 0, sizeof record.info);
    UINTN info_size = sizeof record;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, &record);
    if (status != EFI_SUCCESS)
      return fail_open_volume(status, STUB_LOG_ERROR "Failed to get file info\n",
                              record.file_name, file, volume, buffer.total, buffer.address);

    // A directory reads as EFI_FILE_INFO records of any length, which edk2
    // stores with aligned writes: read one behind the other, the first that
    // lands on an unaligned address faults in the firmware.  It is no
    // device tree in any case.
    if ((record.info.Attribute & EFI_FILE_DIRECTORY) != 0)
      return fail_open_volume(EFI_UNSUPPORTED, STUB_LOG_ERROR "Failed to read file\n",
                              record.file_name, file, volume, buffer.total, buffer.address);

    // A total past the last whole page of the 32-bit space cannot be held:
    // refused as memory that cannot be had, before anything is read.
    const uint64_t file_size = record.info.FileSize;
    uint32_t new_total = buffer.total;
    if (file_size > total_max - buffer.total) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      new_total += static_cast<uint32_t>(file_size);
      if (pages_of_size(new_total) > pages_of_size(buffer.total))
        status = grow_buffer(&buffer, new_total, soft_limit, hard_limit);
    }
    if (status != EFI_SUCCESS)
      return fail_open_volume(status, STUB_LOG_ERROR "Failed to allocate memory for files\n",
                              record.file_name, file, volume, buffer.total, buffer.address);

    status = read_whole_file(file, reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffer.address)) + buffer.total,
                             new_total - buffer.total);
    if (status != EFI_SUCCESS)
      return fail_open_volume(status, STUB_LOG_ERROR "Failed to read file\n",
                              record.file_name, file, volume, new_total, buffer.address);
    file->Close(file);
    buffer.total = new_total;
  }

  *address = buffer.total != 0 ? buffer.address : 0;
  *size = buffer.total;
  if (volume != nullptr) volume->Close(volume);
  return EFI_SUCCESS;
}
