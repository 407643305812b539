// Files named by a load option against the fake volume: where the search
// finds the name and where a path ends, the buffer growing file by file,
// the soft and hard limits, and every failure leaving no page allocated and
// no handle open, with its message and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_firmware/fake_files.h"
#include "fake_firmware/fake_firmware.h"
#include "load_files.h"
#include "memory.h"

namespace {

using fake::Files;
using fake::Region;
using fake::Service;

constexpr CHAR16 dtb_name[] = u"dtb=";
constexpr uint32_t no_limit = 0xffffffff;

// Bytes that tell the files and their offsets apart.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string error(const std::string& text) { return "EFI stub: ERROR: " + text + "\r\n"; }

// One call of the loader on a fresh fake firmware whose image was loaded
// from a volume (unless `with_volume` is false).
class Loader {
 public:
  explicit Loader(bool with_volume = true) {
    if (with_volume) files.emplace(fw);
  }

  // The load options in a heap block of exactly their size, so that
  // AddressSanitizer catches a read behind them; `odd_byte` adds one byte
  // that is no whole unit.
  void set_options(const std::u16string& text, bool odd_byte = false) {
    options_.assign(reinterpret_cast<const uint8_t*>(text.data()),
                    reinterpret_cast<const uint8_t*>(text.data() + text.size()));
    if (odd_byte) options_.push_back('x');
    image->LoadOptions = options_.empty() ? nullptr : options_.data();
    image->LoadOptionsSize = static_cast<UINT32>(options_.size());
  }

  EFI_STATUS load(uint32_t soft = no_limit, uint32_t hard = no_limit) {
    baseline_pages_ = fw.allocated_pages();
    address = size = 0x5a5a5a5a;
    return load_files_from_option(image, dtb_name, 8, soft, hard, &address, &size);
  }

  std::vector<uint8_t> loaded() const {
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    return std::vector<uint8_t>(p, p + size);
  }

  // Nothing held: no page beyond those allocated before the call, no file
  // or volume handle open.
  void expect_nothing_held() const {
    EXPECT_EQ(fw.allocated_pages(), baseline_pages_) << "pages still allocated";
    if (files) {
      EXPECT_EQ(files->open_handles(), 0u) << "handles still open";
    }
  }

  size_t logged(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(files->log().begin(), files->log().end(),
                                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }

  fake::Firmware fw;
  EFI_LOADED_IMAGE_PROTOCOL* image = fw.use_loaded_image();
  std::optional<Files> files;
  uint32_t address = 0, size = 0;

 private:
  std::vector<uint8_t> options_;
  std::set<uint64_t> baseline_pages_;
};

const std::vector<uint8_t> file_a = pattern(3 * 1024, 0x11);
const std::vector<uint8_t> file_b = pattern(2 * 1024, 0x52);
const std::u16string long_path(255, u'x');

// Where the name is found and what path it names.  Every row's volume holds
// a.dtb, b.dtb, dtbs\a.dtb, 255 x's, "a.dtb\r" and `a.dtb"`; the rows
// expect the paths opened and the bytes loaded.
TEST(LoadFilesTest, FindsEveryOccurrenceAndTheirPaths) {
  struct Case {
    const char* name;
    std::u16string options;
    std::vector<std::u16string> opened;
    std::vector<uint8_t> data;
    bool odd_byte = false;
  };
  const auto text = [](const std::u16string& s) { return pattern(64, static_cast<uint8_t>(s.size())); };
  const std::vector<uint8_t> sub_a = pattern(100, 0x99), long_file = pattern(10, 0xee);
  const Case cases[] = {
      {"no occurrence", u"console=ttyAMA0 root=/dev/vda", {}, {}},
      {"no load options", u"", {}, {}},
      {"the name as the last units is none", u"root=/dev/vda dtb=", {}, {}},
      {"the name with one unit behind it", u"dtb=a", {u"a"}, text(u"a")},
      {"inside a longer word", u"quiet xdtb=a.dtb", {u"a.dtb"}, file_a},
      {"behind a NUL inside the size", std::u16string(u"quiet\0dtb=a.dtb", 15), {u"a.dtb"}, file_a},
      {"between quotes, the quote kept", u"x=\"dtb=a.dtb\"", {u"a.dtb\""}, text(u"a.dtb\"")},
      {"ended by a space", u"dtb=a.dtb root=/dev/vda", {u"a.dtb"}, file_a},
      {"ended by a line feed", u"dtb=a.dtb\nb.dtb", {u"a.dtb"}, file_a},
      {"ended by a NUL", std::u16string(u"dtb=a.dtb\0b.dtb", 15), {u"a.dtb"}, file_a},
      {"a carriage return is part of the path", u"dtb=a.dtb\r", {u"a.dtb\r"}, text(u"a.dtb\r")},
      {"an odd last byte is no unit", u"dtb=a.dtb", {u"a.dtb"}, file_a, true},
      {"leading separators dropped, '/' as '\\'", u"dtb=/\\/dtbs/a.dtb", {u"dtbs\\a.dtb"}, sub_a},
      {"backslashes kept", u"dtb=\\dtbs\\a.dtb", {u"dtbs\\a.dtb"}, sub_a},
      {"two occurrences in order", u"dtb=b.dtb x dtb=a.dtb", {u"b.dtb", u"a.dtb"}, file_b + file_a},
      {"the same file twice", u"dtb=a.dtb dtb=a.dtb", {u"a.dtb", u"a.dtb"}, file_a + file_a},
      // 255 units are copied; the search goes on in what is left.
      {"a path cut at 255 units", u"dtb=" + long_path + u"dtb=b.dtb", {long_path, u"b.dtb"}, long_file + file_b},
      {"a path of 255 units and its ending", u"dtb=" + long_path + u" dtb=b.dtb", {long_path, u"b.dtb"},
       long_file + file_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader l;
    l.files->add(u"a.dtb", {.data = file_a});
    l.files->add(u"b.dtb", {.data = file_b});
    l.files->add(u"a", {.data = text(u"a")});
    l.files->add(u"a.dtb\"", {.data = text(u"a.dtb\"")});
    l.files->add(u"a.dtb\r", {.data = text(u"a.dtb\r")});
    l.files->add(u"dtbs\\a.dtb", {.data = sub_a});
    l.files->add(long_path, {.data = long_file});
    l.set_options(c.options, c.odd_byte);

    ASSERT_EQ(l.load(), EFI_SUCCESS) << l.fw.console_text();
    EXPECT_EQ(l.files->opened(), c.opened);
    EXPECT_EQ(l.fw.console_text(), "");
    // The volume is opened for the first file only, and never without one.
    EXPECT_EQ(l.logged("OpenVolume"), c.opened.empty() ? 0u : 1u);
    EXPECT_EQ(l.files->open_handles(), 0u);
    ASSERT_EQ(l.size, c.data.size());
    if (c.data.empty()) {
      EXPECT_EQ(l.address, 0u);
    } else {
      EXPECT_EQ(l.loaded(), c.data);
      EXPECT_EQ(free_pages_of_size(l.size, l.address), EFI_SUCCESS);
    }
    l.expect_nothing_held();
  }
}

// 3 KiB fit one page; with 2 KiB more the buffer needs two: a new buffer
// is taken, the first file copied into it and the old page freed, and the
// second file is read straight behind the first.
TEST(LoadFilesTest, BufferGrowsByANewAllocationAndACopy) {
  Loader l;
  l.files->add(u"a.dtb", {.data = file_a});
  l.files->add(u"b.dtb", {.data = file_b});
  l.set_options(u"dtb=a.dtb dtb=b.dtb");
  std::vector<UINTN> pages_asked;
  l.fw.handlers.AllocatePages = [&](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                    EFI_PHYSICAL_ADDRESS* memory) {
    EXPECT_EQ(type, AllocateMaxAddress);
    EXPECT_EQ(memory_type, EfiLoaderData);
    pages_asked.push_back(pages);
    return l.fw.allocate_pages(type, memory_type, pages, memory);
  };

  ASSERT_EQ(l.load(), EFI_SUCCESS) << l.fw.console_text();
  EXPECT_EQ(pages_asked, (std::vector<UINTN>{1, 2}));
  const auto frees = l.fw.calls(Service::FreePages);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].args[1], 1u);
  EXPECT_NE(frees[0].args[0], l.address);
  EXPECT_EQ(l.size, 5u * 1024);
  EXPECT_EQ(l.loaded(), file_a + file_b);
  EXPECT_EQ(l.files->log(), (std::vector<std::string>{"OpenVolume", "Open a.dtb", "GetInfo a.dtb", "Read a.dtb 3072",
                                                      "Close a.dtb", "Open b.dtb", "GetInfo b.dtb", "Read b.dtb 2048",
                                                      "Close b.dtb", "Close \\"}));
  EXPECT_EQ(free_pages_of_size(l.size, l.address), EFI_SUCCESS);
  l.expect_nothing_held();
}

// A file that still fits the buffer's last page takes no new allocation;
// short reads are read on until the file is whole.
TEST(LoadFilesTest, FilesSharingAPageAndShortReads) {
  Loader l;
  const auto big = pattern(3 * 1024 * 1024 + 5, 0x21);
  l.files->add(u"big.dtb", {.data = big, .read_chunk = 1024 * 1024});
  l.files->add(u"small.dtb", {.data = pattern(1000, 0x77), .read_chunk = 300});
  l.files->add(u"empty.dtb", {});
  l.set_options(u"dtb=small.dtb dtb=empty.dtb dtb=small.dtb dtb=big.dtb");
  ASSERT_EQ(l.load(), EFI_SUCCESS) << l.fw.console_text();
  EXPECT_EQ(l.fw.count(Service::AllocatePages), 2u);  // 1000 and 2000 bytes share one page
  EXPECT_EQ(l.loaded(), pattern(1000, 0x77) + pattern(1000, 0x77) + big);
  EXPECT_EQ(l.logged("Read small.dtb"), 8u);
  EXPECT_EQ(l.logged("Read big.dtb"), 4u);
  EXPECT_EQ(l.logged("Read empty.dtb"), 0u);
  EXPECT_EQ(free_pages_of_size(l.size, l.address), EFI_SUCCESS);
  l.expect_nothing_held();
}

TEST(LoadFilesTest, EmptyFilesAddNothing) {
  Loader l;
  l.files->add(u"empty.dtb", {});
  l.files->add(u"dtbs\\empty.dtb", {});
  l.set_options(u"dtb=empty.dtb dtb=dtbs/empty.dtb");
  ASSERT_EQ(l.load(), EFI_SUCCESS);
  EXPECT_EQ(l.address, 0u);
  EXPECT_EQ(l.size, 0u);
  EXPECT_EQ(l.fw.count(Service::AllocatePages), 0u);
  EXPECT_EQ(l.logged("Read"), 0u);
  l.expect_nothing_held();
}

// Pages below the soft limit first; only a lack of memory there moves on to
// the hard limit, and without a soft limit below the hard one only the hard
// one is asked.
TEST(LoadFilesTest, SoftLimitThenHardLimit) {
  enum Limit { top, all };  // the top of the fake's pages, or no limit
  struct Case {
    const char* name;
    Limit soft, hard;
    EFI_STATUS first;  // what the first allocation answers (success: the fake's own work)
    std::vector<Limit> limits;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"soft limit met", top, all, EFI_SUCCESS, {top}, EFI_SUCCESS},
      {"no memory below the soft limit", top, all, EFI_OUT_OF_RESOURCES, {top, all}, EFI_SUCCESS},
      {"another failure is not retried", top, all, EFI_INVALID_PARAMETER, {top}, EFI_INVALID_PARAMETER},
      {"soft equal to hard", top, top, EFI_SUCCESS, {top}, EFI_SUCCESS},
      {"soft above hard", all, top, EFI_SUCCESS, {top}, EFI_SUCCESS},
      {"soft above hard, no retry", all, top, EFI_OUT_OF_RESOURCES, {top}, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader l;
    l.files->add(u"a.dtb", {.data = file_a});
    l.set_options(u"dtb=a.dtb");
    const uint32_t top_address = static_cast<uint32_t>(l.fw.page_area_start() + fake::Firmware::page_area_bytes - 1);
    const auto limit = [&](Limit which) { return which == top ? top_address : no_limit; };
    std::vector<Limit> limits;
    l.fw.handlers.AllocatePages = [&](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                      EFI_PHYSICAL_ADDRESS* memory) {
      limits.push_back(*memory == top_address ? top : all);
      if (limits.size() == 1 && c.first != EFI_SUCCESS) return c.first;
      return l.fw.allocate_pages(type, memory_type, pages, memory);
    };
    EXPECT_EQ(l.load(limit(c.soft), limit(c.hard)), c.status);
    EXPECT_EQ(limits, c.limits);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(l.loaded(), file_a);
      free_pages_of_size(l.size, l.address);
    } else {
      EXPECT_EQ(l.fw.console_text(), error("Failed to allocate memory for files"));
    }
    l.expect_nothing_held();
  }
}

TEST(LoadFilesTest, MissingResultPointers) {
  Loader l;
  l.set_options(u"dtb=a.dtb");
  uint32_t value = 7;
  EXPECT_EQ(load_files_from_option(l.image, dtb_name, 8, no_limit, no_limit, nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_files_from_option(l.image, dtb_name, 8, no_limit, no_limit, &value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(l.fw.calls().empty());
  EXPECT_TRUE(l.files->log().empty());
}

// Every failure: its message and status, the results unwritten, every
// page freed (a first file's too) and every handle closed.
TEST(LoadFilesTest, EveryFailureReleasesEverything) {
  const uint64_t four_gib = 1ull << 32;
  struct Case {
    const char* name;
    std::u16string options;
    std::function<void(Loader&)> setup;
    EFI_STATUS status;
    std::string message;
    size_t reads = 0;  // Read calls expected
    bool volume = true;
  };
  const auto second = [](Files::File f) {
    return [f](Loader& l) { l.files->add(u"b.dtb", f); };
  };
  const std::u16string both = u"dtb=a.dtb dtb=b.dtb";
  const Case cases[] = {
      {"no file system on the device", u"dtb=a.dtb", nullptr, EFI_UNSUPPORTED, "Failed to handle fs_proto", 0, false},
      {"the volume does not open", u"dtb=a.dtb",
       [](Loader& l) { l.files->open_volume_status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR, "Failed to open volume"},
      {"the volume opens as nothing", u"dtb=a.dtb", [](Loader& l) { l.files->volume_null = true; }, EFI_NOT_FOUND,
       "Failed to open volume"},
      {"a missing file", u"dtb=/dtbs/missing.dtb", nullptr, EFI_NOT_FOUND,
       "Failed to open file: dtbs\\missing.dtb"},
      {"a missing second file frees the first", u"dtb=a.dtb dtb=missing.dtb", nullptr, EFI_NOT_FOUND,
       "Failed to open file: missing.dtb", 1},
      {"only separators behind the name", u"dtb=a.dtb dtb=//", nullptr, EFI_NOT_FOUND, "Failed to open file: ", 1},
      {"an empty path", u"dtb= root=/dev/vda", nullptr, EFI_NOT_FOUND, "Failed to open file: "},
      {"the file is refused", both, second({.data = file_b, .open_status = EFI_ACCESS_DENIED}), EFI_ACCESS_DENIED,
       "Failed to open file: b.dtb", 1},
      {"no file information", both, second({.data = file_b, .info_status = EFI_DEVICE_ERROR}), EFI_DEVICE_ERROR,
       "Failed to get file info", 1},
      {"no pages for the first file", u"dtb=a.dtb",
       [](Loader& l) { l.fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES); }, EFI_OUT_OF_RESOURCES,
       "Failed to allocate memory for files"},
      {"no pages to grow into", both,
       [](Loader& l) {
         l.files->add(u"b.dtb", {.data = file_b});
         l.fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES, 2);
       },
       EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files", 1},
      // Sizes the buffer cannot hold are refused before any allocation; the
      // low 32 bits of 4 GiB + 2 KiB alone would have fitted a page.
      {"a file of 4 GiB", u"dtb=b.dtb", second({.data = file_b, .file_size = four_gib}), EFI_OUT_OF_RESOURCES,
       "Failed to allocate memory for files"},
      {"a file of 4 GiB and 2 KiB", u"dtb=b.dtb", second({.data = file_b, .file_size = four_gib + 2048}),
       EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files"},
      {"a file of 2^64 - 1 bytes", both, second({.data = file_b, .file_size = ~uint64_t{0}}), EFI_OUT_OF_RESOURCES,
       "Failed to allocate memory for files", 1},
      {"a total past 0xfffff000", both, second({.data = file_b, .file_size = 0xfffff000 - 3 * 1024 + 1}),
       EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files", 1},
      // Reading a directory as a file made edk2 fault in its own Read.
      {"a directory", both, second({.data = file_b, .attribute = EFI_FILE_DIRECTORY}), EFI_UNSUPPORTED,
       "Failed to read file", 1},
      {"a failing read", both, second({.data = file_b, .read_status = EFI_DEVICE_ERROR}), EFI_DEVICE_ERROR,
       "Failed to read file", 2},
      {"a read failing after a short one", both,
       second({.data = file_b, .read_status = EFI_DEVICE_ERROR, .read_status_nth = 2, .read_chunk = 1000}),
       EFI_DEVICE_ERROR, "Failed to read file", 3},
      // The file holds fewer bytes than its size says.
      {"a read of nothing while bytes remain", both, second({.data = file_b, .read_limit = 1500}), EFI_END_OF_FILE,
       "Failed to read file", 3},
      {"a file larger than its data", u"dtb=b.dtb", second({.data = file_b, .file_size = 4096}), EFI_END_OF_FILE,
       "Failed to read file", 2},
      {"a read claiming more than asked", both, second({.data = file_b, .read_overreport = 1}), EFI_LOAD_ERROR,
       "Failed to read file", 2},
      {"a short read claiming more than asked", both,
       second({.data = file_b, .read_chunk = 1000, .read_overreport = 1000}), EFI_LOAD_ERROR, "Failed to read file", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader l(c.volume);
    if (l.files) l.files->add(u"a.dtb", {.data = file_a});
    if (c.setup) c.setup(l);
    l.set_options(c.options);
    EXPECT_EQ(l.load(), c.status);
    EXPECT_EQ(l.fw.console_text(), error(c.message));
    EXPECT_EQ(l.address, 0x5a5a5a5au);
    EXPECT_EQ(l.size, 0x5a5a5a5au);
    if (l.files) {
      EXPECT_EQ(l.logged("Read"), c.reads);
    }
    l.expect_nothing_held();
  }
}

}  // namespace
