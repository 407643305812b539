// The initrd from the media device path against the fake provider: the two
// LoadFile calls, what each answer of the look-ups, the size query, the
// page allocation and the loading call leads to, the sizes the provider
// reports checked before use, and no page held after any failure.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_initrd.h"
#include "initrd.h"

namespace {

using fake::Service;

// Compared with the whole console text after a successful load, so an extra message, or a missing
// carriage return, fails the test.
constexpr char loaded_message[] = "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\r\n";
// Preset in the result variables so that an unwritten result differs both from the 0 of "no
// initrd" and from a real size.
constexpr uint32_t untouched = 0xdeadbeef;
// More than one 4096-byte page and no multiple of it, so the page count has to be rounded up: 5000
// bytes need 2 pages, 8192 bytes.
constexpr uint32_t initrd_bytes = 5000;  // two pages

// One row of the table. The defaults describe a provider that works, so a row names only what
// differs, but the expected fields default to success with no initrd: a row that does load must
// set `loaded`, `size`, `loads` and `pages_asked`.
struct Case {
  const char* name;
  // The firmware and the provider.
  bool present = true;
  // Without the protocol the expected result is an error, unlike EFI_NOT_FOUND injected through
  // `fail_handle`, which counts as no initrd.
  bool handle_has_protocol = true;
  bool null_interface = false;  // HandleProtocol succeeds with no interface
  // EFI_SUCCESS here means that no failure is injected and the fake service does its own work.
  EFI_STATUS fail_locate = EFI_SUCCESS, fail_handle = EFI_SUCCESS, fail_pages = EFI_SUCCESS;
  // The good answer to a size query is an error code: the null buffer is too small and the size
  // comes back with it. EFI_SUCCESS is therefore a failure case.
  EFI_STATUS query_status = EFI_BUFFER_TOO_SMALL;
  // Unset leaves the fake's own answer in place, which differs from 0, a size the provider really
  // reports.
  std::optional<uint64_t> query_size = std::nullopt;
  EFI_STATUS load_status = EFI_SUCCESS;
  // Checked against the announced size, not the room in the pages: of 5000 announced bytes 3000
  // are accepted, while 5001 are refused although two pages have 8192 bytes. 0 is refused too.
  std::optional<uint64_t> loaded_size = std::nullopt;
  // For a size that a 32-bit UINTN would cut: 4 GiB would turn into 0 and test another case.
  bool wide_uintn_only = false;
  // Expected.
  EFI_STATUS status = EFI_SUCCESS;
  bool loaded = false;  // false with EFI_SUCCESS: no initrd, 0 written
  uint32_t size = 0;
  unsigned loads = 0;        // LoadFile calls
  uint64_t pages_asked = 0;  // AllocatePages' count; 0: not called
};

const Case cases[] = {
    {.name = "5000 bytes in two pages", .loaded = true, .size = initrd_bytes, .loads = 2, .pages_asked = 2},
    {.name = "fewer bytes loaded than announced: kept, pages as taken",
     .loaded_size = 3000, .loaded = true, .size = 3000, .loads = 2, .pages_asked = 2},
    {.name = "no handle carries the path", .present = false},
    {.name = "LocateDevicePath fails otherwise", .fail_locate = EFI_DEVICE_ERROR, .status = EFI_DEVICE_ERROR},
    {.name = "HandleProtocol finds no protocol", .fail_handle = EFI_NOT_FOUND},
    {.name = "handle without the protocol", .handle_has_protocol = false, .status = EFI_UNSUPPORTED},
    {.name = "HandleProtocol gives no interface", .null_interface = true, .status = EFI_LOAD_ERROR},
    {.name = "size query succeeds: an empty initrd",
     .query_status = EFI_SUCCESS, .query_size = 0, .status = EFI_LOAD_ERROR, .loads = 1},
    {.name = "size query fails", .query_status = EFI_DEVICE_ERROR, .status = EFI_LOAD_ERROR, .loads = 1},
    {.name = "size query reports no bytes", .query_size = 0, .status = EFI_LOAD_ERROR, .loads = 1},
    // 0x100000 pages, not the 0 that rounding in 32 bits would give.
    {.name = "size query reports 0xFFFFFFFF",
     .query_size = 0xffffffff, .status = EFI_OUT_OF_RESOURCES, .loads = 1, .pages_asked = 0x100000},
    {.name = "size query reports 4 GiB",
     .query_size = uint64_t{1} << 32, .wide_uintn_only = true, .status = EFI_OUT_OF_RESOURCES, .loads = 1},
    // Only the look-ups' EFI_NOT_FOUND means no initrd.
    {.name = "no pages: EFI_NOT_FOUND",
     .fail_pages = EFI_NOT_FOUND, .status = EFI_NOT_FOUND, .loads = 1, .pages_asked = 2},
    {.name = "no pages: EFI_OUT_OF_RESOURCES",
     .fail_pages = EFI_OUT_OF_RESOURCES, .status = EFI_OUT_OF_RESOURCES, .loads = 1, .pages_asked = 2},
    {.name = "loading call fails", .load_status = EFI_DEVICE_ERROR, .status = EFI_LOAD_ERROR, .loads = 2,
     .pages_asked = 2},
    {.name = "more bytes loaded than the pages hold",
     .loaded_size = initrd_bytes + 1, .status = EFI_LOAD_ERROR, .loads = 2, .pages_asked = 2},
    {.name = "no bytes loaded", .loaded_size = 0, .status = EFI_LOAD_ERROR, .loads = 2, .pages_asked = 2},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The shifted term keeps the pattern from repeating every 256 bytes: i * 7 alone gives 0 at both 0
// and 256, with it byte 256 is 1 and byte 4096 is 16. Data shifted by a page is thus noticed.
uint8_t content_byte(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8)); }

class InitrdTest : public ::testing::TestWithParam<Case> {
 protected:
  fake::Firmware fw;
  // Built on `fw`, so it has to be declared after it: members are constructed in this order and
  // destroyed in reverse.
  fake::Initrd initrd{fw};
};

TEST_P(InitrdTest, LoadsFromTheProvider) {
  const Case& c = GetParam();
  if (c.wide_uintn_only && sizeof(UINTN) == 4) GTEST_SKIP() << "a 32-bit UINTN cannot report it";
  for (size_t i = 0; i < initrd_bytes; ++i) initrd.content.push_back(content_byte(i));
  initrd.present = c.present;
  initrd.handle_has_protocol = c.handle_has_protocol;
  initrd.query_status = c.query_status;
  if (c.query_size) initrd.query_size = static_cast<UINTN>(*c.query_size);
  initrd.load_status = c.load_status;
  if (c.loaded_size) initrd.loaded_size = static_cast<UINTN>(*c.loaded_size);
  // Replaces the fake's handler so that success comes with a null interface, which the loader has
  // to check apart from the status.
  if (c.null_interface)
    fw.handlers.HandleProtocol = [](EFI_HANDLE, const EFI_GUID*, VOID** interface) {
      *interface = nullptr;
      return EFI_SUCCESS;
    };
  if (c.fail_locate != EFI_SUCCESS) fw.fail(Service::LocateDevicePath, c.fail_locate);
  if (c.fail_handle != EFI_SUCCESS) fw.fail(Service::HandleProtocol, c.fail_handle);
  if (c.fail_pages != EFI_SUCCESS) fw.fail(Service::AllocatePages, c.fail_pages);

  // A limit inside the fake's memory and off a page boundary: the pages
  // must end at or below it.
  const uint32_t hard_limit = static_cast<uint32_t>(fw.page_area_start() + 0x1000000 + 0x123);
  // Taken before the call, so that pages and pool blocks the fake already holds don't count as the
  // loader's.
  const auto pages_before = fw.allocated_pages();
  const auto pool_before = fw.pool_blocks();
  uint32_t address = untouched, size = untouched, allocated = untouched;
  EXPECT_EQ(load_initrd_from_media_path(fw.use_loaded_image(), &address, &size, &allocated, 0x1000, hard_limit),
            c.status);

  const auto& loads = initrd.loads();
  // Stops the test on a mismatch, because `loads[0]` and `loads[1]` are indexed below.
  ASSERT_EQ(loads.size(), c.loads);
  for (const fake::Initrd::Load& load : loads) {
    EXPECT_EQ(load.path, initrd.handed_back()) << "the remaining path goes back as it came";
    EXPECT_EQ(load.boot_policy, 0);
  }
  if (c.loads >= 1) {
    EXPECT_EQ(loads[0].size_in, 0u) << "size query";
    EXPECT_EQ(loads[0].buffer, nullptr);
  }
  const auto allocations = fw.calls(Service::AllocatePages);
  // At most one allocation, even when it fails: the 0x1000 passed above must not lead to an
  // attempt of its own.
  ASSERT_EQ(allocations.size(), c.pages_asked == 0 ? 0u : 1u);
  if (c.pages_asked != 0) {
    EXPECT_EQ(allocations[0].args[0], uint64_t{AllocateMaxAddress});
    EXPECT_EQ(allocations[0].args[1], uint64_t{EfiLoaderData});
    EXPECT_EQ(allocations[0].args[2], c.pages_asked);
  }
  EXPECT_EQ(fw.pool_blocks().size(), pool_before.size());

  if (c.loaded) {
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(allocated, initrd_bytes);
    EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
    // Address of the last byte of the second page, summed in 64 bits so that it cannot wrap and
    // pass by accident.
    EXPECT_LE(uint64_t{address} + 2 * EFI_PAGE_SIZE - 1, hard_limit);
    // The provider writes straight into the pages handed to the caller, with no buffer between
    // them.
    EXPECT_EQ(loads[1].buffer, reinterpret_cast<VOID*>(static_cast<uintptr_t>(address)));
    EXPECT_EQ(loads[1].size_in, initrd_bytes);
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], content_byte(i)) << "byte " << i;
    // Both pages stay allocated for the caller, also when only 3000 bytes arrived and one page
    // would do.
    auto expected_pages = pages_before;
    expected_pages.insert({address, address + EFI_PAGE_SIZE});
    EXPECT_EQ(fw.allocated_pages(), expected_pages);
    EXPECT_EQ(fw.console_text(), loaded_message);
    return;
  }
  // No initrd is a success that writes zeros; an error leaves all three results as they were.
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(allocated, 0u);
  } else {
    EXPECT_EQ(address, untouched);
    EXPECT_EQ(size, untouched);
    EXPECT_EQ(allocated, untouched);
  }
  EXPECT_EQ(fw.allocated_pages(), pages_before) << "pages still held";
  EXPECT_EQ(fw.console_text(), "");
}

// Test names may hold only letters, digits and underscores, so "no pages: EFI_NOT_FOUND" becomes
// "no_pages__EFI_NOT_FOUND". Rows must still differ after this, since GoogleTest refuses duplicate
// names. The cast is needed because isalnum is undefined for negative values.
INSTANTIATE_TEST_SUITE_P(Cases, InitrdTest, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(InitrdPathTest, TheRemainingPathIsOnlyPassedBack) {
  // Whatever LocateDevicePath leaves in the pointer reaches LoadFile as it
  // is, and is never read: this one points nowhere.
  fake::Firmware fw;
  fake::Initrd initrd(fw);
  initrd.content.assign(100, 0x5a);
  auto* nowhere = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(uintptr_t{0x10});
  initrd.remaining = nowhere;
  uint32_t address = 0, size = 0, allocated = 0;
  // The null image is accepted here, so in the next test EFI_INVALID_PARAMETER comes from the
  // missing result pointer alone.
  ASSERT_EQ(load_initrd_from_media_path(nullptr, &address, &size, &allocated, 0xffffffff, 0xffffffff), EFI_SUCCESS);
  ASSERT_EQ(initrd.loads().size(), 2u);
  EXPECT_EQ(initrd.loads()[0].path, nowhere);
  EXPECT_EQ(initrd.loads()[1].path, nowhere);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(allocated, 100u);
}

// Each result pointer is null in turn. The check has to come before the first firmware call and
// before any write through the other two pointers.
TEST(InitrdPathTest, ANullResultPointerCallsNothing) {
  fake::Firmware fw;
  fake::Initrd initrd(fw);
  uint32_t a = untouched, b = untouched;
  EXPECT_EQ(load_initrd_from_media_path(nullptr, nullptr, &a, &b, 0, 0xffffffff), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_from_media_path(nullptr, &a, nullptr, &b, 0, 0xffffffff), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_from_media_path(nullptr, &a, &b, nullptr, 0, 0xffffffff), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_EQ(a, untouched);
  EXPECT_EQ(b, untouched);
}

}  // namespace
