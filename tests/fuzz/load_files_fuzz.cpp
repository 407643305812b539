// Feeds arbitrary load options to the "dtb=" file loader, on a fake volume
// whose files cover each way a read can go: whole, in pieces, empty, short
// of its size, over-reported, failing, too large to hold, and a directory.
// The first input byte picks the limits and how the first file reads; the
// rest are the load options, in a heap block of exactly their size, so that
// AddressSanitizer reports any unit read past LoadOptionsSize.
//
// The paths opened must be those a plain search of the options names, in
// order (all of them on success, a prefix on failure); on success the
// buffer holds exactly those files one behind the other, in pages of its
// size; on failure the results stay unwritten, one error message is
// printed and no page is left allocated.  No handle ever stays open.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_files.h"
#include "fake_firmware.h"
#include "fuzz_support.h"
#include "load_files.h"
#include "memory.h"
#include "stub.h"

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// The paths the options name, as an independent walk finds them.
std::vector<std::u16string> named_paths(const uint8_t* bytes, size_t size) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  std::vector<std::u16string> paths;
  size_t at = 0;
  for (;;) {
    const size_t found = units.find(u"dtb=", at);
    // The name needs one unit behind it.
    if (found == std::u16string::npos || found + 4 >= units.size()) break;
    size_t next = found + 4;
    while (next < units.size() && (units[next] == u'\\' || units[next] == u'/')) ++next;
    std::u16string path;
    while (next < units.size() && path.size() < 255) {
      const char16_t unit = units[next++];
      if (unit == 0 || unit == u'\n' || unit == u' ') break;
      path += unit == u'/' ? u'\\' : unit;
    }
    paths.push_back(path);
    at = next;
  }
  return paths;
}

size_t allocated_pages(const fake::Firmware& fw) {
  size_t pages = 0;
  for (const fake::Region& r : fw.memory_map())
    if (r.allocated) pages += r.pages;
  return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every file costs a copy of the buffer as it grows: keep runs short.
  if (size == 0 || size > 4096) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;

  fake::Firmware fw;
  stub_log_level = 7;
  fake::Files files(fw);
  const auto a = pattern(3000, 0x10), b = pattern(2048, 0x20), big = pattern(9000, 0x30);
  fake::Files::File first = {.data = a};
  if (control & 1) first.read_chunk = 700;
  if (control & 2) first.read_limit = 2500;
  if (control & 4) first.read_overreport = 1;
  files.add(u"a", first);
  files.add(u"b.dtb", {.data = b});
  files.add(u"dtbs\\big.dtb", {.data = big, .read_chunk = 4096});
  files.add(u"empty", {});
  files.add(u"bad", {.data = b, .read_status = EFI_DEVICE_ERROR});
  files.add(u"noinfo", {.data = b, .info_status = EFI_DEVICE_ERROR});
  files.add(u"huge", {.data = b, .file_size = (1ull << 32) + 2048});
  files.add(u"past", {.data = b, .file_size = 0xfffff001});
  files.add(u"dtbs", {.data = b, .attribute = EFI_FILE_DIRECTORY});
  const std::vector<std::pair<std::u16string, const std::vector<uint8_t>*>> contents = {
      {u"a", &a}, {u"b.dtb", &b}, {u"dtbs\\big.dtb", &big}};
  if (control & 8) fw.fail(fake::Service::AllocatePages, EFI_OUT_OF_RESOURCES, 2);
  const uint32_t soft = control & 16 ? 0xffffffff : static_cast<uint32_t>(fw.page_area_start() + 0x100000);

  uint8_t* options = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(options, data, size);
  EFI_LOADED_IMAGE_PROTOCOL* image = fw.use_loaded_image();
  image->LoadOptions = options;
  image->LoadOptionsSize = static_cast<UINT32>(size);

  const size_t pages_before = allocated_pages(fw);
  uint32_t address = 0x5a5a5a5a, total = 0x5a5a5a5a;
  const EFI_STATUS status = load_files_from_option(image, u"dtb=", 8, soft, 0xffffffff, &address, &total);

  REQUIRE(files.open_handles() == 0);
  const std::vector<std::u16string> named = named_paths(data, size);
  const std::vector<std::u16string>& opened = files.opened();
  REQUIRE(opened.size() <= named.size());
  REQUIRE(std::equal(opened.begin(), opened.end(), named.begin()));

  if (status == EFI_SUCCESS) {
    REQUIRE(opened.size() == named.size());
    REQUIRE(fw.console_text().empty());
    std::vector<uint8_t> expected;
    for (const std::u16string& path : opened)
      for (const auto& [name, bytes] : contents)
        if (name == path) expected.insert(expected.end(), bytes->begin(), bytes->end());
    REQUIRE(total == expected.size());
    REQUIRE((address == 0) == (total == 0));
    REQUIRE(allocated_pages(fw) == pages_before + pages_of_size(total));
    if (total != 0) {
      REQUIRE(memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), expected.data(), total) == 0);
      REQUIRE(free_pages_of_size(total, address) == EFI_SUCCESS);
    }
  } else {
    REQUIRE(address == 0x5a5a5a5a && total == 0x5a5a5a5a);
    const std::string console = fw.console_text();
    REQUIRE(console.rfind("EFI stub: ERROR: Failed to ", 0) == 0);
    REQUIRE(console.size() >= 2 && console.compare(console.size() - 2, 2, "\r\n") == 0);
  }
  REQUIRE(allocated_pages(fw) == pages_before);

  free(options);
  return 0;
}
