// The stub's memory routines against the fake firmware: the memory map with
// its retries and slack, allocation below a limit and at the first fitting
// region, page counts, and the kernel area on a 2 MiB boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "memory.h"
#include "stub.h"

namespace {

using fake::Region;
using fake::Service;

// Used for region sizes and limits. The unsigned 64-bit type keeps sums such as page_area_start()
// + 8 * MiB - 1 out of 32-bit arithmetic until the test narrows them itself.
constexpr uint64_t MiB = 1ull << 20;

// Gives each test its own fake firmware and puts the global log level back afterwards, because the
// kernel placement tests change it. Tests that loop over cases declare a local fw that hides the
// member, so call counts, injected failures and held memory start afresh for each case. The
// helpers below look at the member fw only, which is why those loops collect pool sizes and check
// held blocks themselves.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_level_ = stub_log_level; }
  void TearDown() override { stub_log_level = saved_level_; }

  // Pool sizes asked for, in order.
  std::vector<uint64_t> pool_sizes() const {
    // For AllocatePool, args[1] is the byte count and args[0] the memory type. The list shows
    // every attempt, including buffers that were given back before a retry.
    std::vector<uint64_t> sizes;
    for (const fake::Call& call : fw.calls(Service::AllocatePool)) sizes.push_back(call.args[1]);
    return sizes;
  }

  // No pool block and no page range is held.
  void expect_nothing_held() const {
    // Uses EXPECT, so a leaked pool block does not hide a leaked page range: both are reported in
    // one run.
    EXPECT_TRUE(fw.pool_blocks().empty());
    for (const Region& r : fw.memory_map())
      EXPECT_FALSE(r.allocated) << "pages held at 0x" << std::hex << r.start;
  }

  // n regions of 16 pages, alternating conventional and loader data so
  // that none merge.
  static std::vector<Region> regions(unsigned n, uint64_t base = 0x10000000) {
    // Each region covers 16 * 4096 = 0x10000 bytes, the same as the step between starts, so
    // neighbours touch without a gap. regions(3) gives conventional memory at 0x10000000, loader
    // data at 0x10010000 and conventional memory at 0x10020000. A caller that adds a second batch
    // must pick a base beyond the first one.
    std::vector<Region> map;
    for (unsigned i = 0; i < n; ++i)
      map.push_back({i % 2 ? EfiLoaderData : EfiConventionalMemory, base + i * 0x10000ull, 16});
    return map;
  }

  fake::Firmware fw;
  int32_t saved_level_ = 7;
};

// A request whose every target lives in the test.
struct MapRequest {
  // A marker rather than a real address. Failure tests compare against it, and against the preset
  // version and key, to show that these targets were not written. It must not be dereferenced or
  // freed unless the call succeeded.
  EFI_MEMORY_DESCRIPTOR* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(0x5a5a5a5a);
  UINTN map_size = 0;
  UINTN descriptor_size = 0;
  uint32_t version = 0xdead;
  UINTN key = 0xbeef;
  UINTN buffer_size = 0;
  // The returned request points into this object, so the MapRequest has to stay alive, and in
  // place, for as long as the request is used.
  memory_map_request request() {
    return {&map, &map_size, &descriptor_size, &version, &key, &buffer_size};
  }
};

// --- get_memory_map_with_slack ---------------------------------------------

struct SlackCase {
  const char* what;
  unsigned descriptors;
  UINTN descriptor_size;
  // Expected AllocatePool sizes in call order. The last one is also the buffer size that the
  // caller must be told.
  std::vector<uint64_t> pool_sizes;
};

// The first buffer is 1280 bytes. If the map leaves room for fewer than eight more descriptors,
// the routine asks again with map size + 8 * descriptor size. For 25 descriptors of 40 bytes the
// map takes 1000, the 280 left hold only 7, and the next request is 1000 + 320 = 1320. With 32
// descriptors the map fits exactly, yet it is still fetched again for lack of slack.
TEST_F(MemoryTest, MapBufferKeepsRoomForEightMoreDescriptors) {
  const SlackCase cases[] = {
      {"24 fit with 8 spare", 24, 40, {1280}},
      {"25 leave 7 spare", 25, 40, {1280, 1320}},
      {"32 fill the first buffer exactly", 32, 40, {1280, 1600}},
      {"40 do not fit", 40, 40, {1280, 1920}},
      // 1280 - 20 * 48 = 320 bytes: 6 whole descriptors and a remainder.
      {"remainder below one descriptor", 20, 48, {1280, 1344}},
      {"larger descriptors", 30, 64, {1280, 2432}},
  };
  for (const SlackCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Firmware fw;
    fw.set_memory_map(regions(c.descriptors));
    fw.set_descriptor_size(c.descriptor_size);
    fw.set_descriptor_version(3);
    MapRequest r;
    const memory_map_request request = r.request();
    // Fatal on failure, because the code below reads descriptors through r.map, which would still
    // hold the marker.
    ASSERT_EQ(get_memory_map_with_slack(&request), EFI_SUCCESS);
    std::vector<uint64_t> sizes;
    for (const fake::Call& call : fw.calls(Service::AllocatePool)) sizes.push_back(call.args[1]);
    EXPECT_EQ(sizes, c.pool_sizes);
    EXPECT_EQ(r.buffer_size, c.pool_sizes.back());
    // map_size counts only the bytes in use, while buffer_size above includes the slack. For 24
    // descriptors these are 960 and 1280.
    EXPECT_EQ(r.map_size, c.descriptors * c.descriptor_size);
    EXPECT_EQ(r.descriptor_size, c.descriptor_size);
    EXPECT_EQ(r.version, 3u);
    EXPECT_EQ(r.key, fw.map_key());
    // Only the buffer handed to the caller is held, as loader data.
    ASSERT_EQ(fw.pool_blocks().size(), 1u);
    EXPECT_EQ(fw.pool_blocks().begin()->first, reinterpret_cast<uintptr_t>(r.map));
    EXPECT_EQ(fw.pool_blocks().begin()->second.type, EfiLoaderData);
    EXPECT_EQ(fw.pool_blocks().begin()->second.size, r.buffer_size);
    // Steps by the reported descriptor size, not by sizeof(EFI_MEMORY_DESCRIPTOR). In the 48 and
    // 64 byte cases plain array indexing would land inside the padding from the second descriptor
    // on. The memcpy also avoids any demand on alignment.
    for (unsigned i = 0; i < c.descriptors; ++i) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, reinterpret_cast<const uint8_t*>(r.map) + i * c.descriptor_size, sizeof d);
      EXPECT_EQ(d.PhysicalStart, fw.memory_map()[i].start);
    }
    // The map buffer belongs to the caller after success, so the test has to give it back.
    fw.free_pool(r.map);
  }
}

// The first report is 40 * 40 = 1600 bytes, so the second buffer is 1920 and holds 48 descriptors.
// By then the map has 50 and needs 2000, so the third buffer is 2000 + 320 = 2320. One surviving
// pool block shows that both outgrown buffers were freed on the way.
TEST_F(MemoryTest, MapThatGrowsBetweenCallsIsFetchedAgain) {
  fw.set_memory_map(regions(40));
  // After the first report the map grows by 10 descriptors, more than the
  // slack kept for it, so the second buffer is too small again.
  fw.before(Service::GetMemoryMap, [&](unsigned nth) {
    // nth counts from 1, and the hook runs before the call is served, so the second call already
    // sees the longer map. Growing on other calls as well would change the expected sizes.
    if (nth != 2) return;
    for (const Region& r : regions(10, 0x20000000)) fw.add_region(r);
  });
  MapRequest r;
  const memory_map_request request = r.request();
  ASSERT_EQ(get_memory_map_with_slack(&request), EFI_SUCCESS);
  EXPECT_EQ(pool_sizes(), (std::vector<uint64_t>{1280, 1920, 2320}));
  EXPECT_EQ(fw.count(Service::GetMemoryMap), 3u);
  EXPECT_EQ(r.map_size, 50u * 40);
  EXPECT_EQ(r.buffer_size, 2320u);
  EXPECT_EQ(fw.pool_blocks().size(), 1u);
  fw.free_pool(r.map);
}

// Version and key are optional for the caller. The other four targets are given here, and nothing
// in this test covers null for them.
TEST_F(MemoryTest, MapTargetsMayBeNull) {
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN map_size = 0, descriptor_size = 0, buffer_size = 0;
  const memory_map_request request = {&map, &map_size, &descriptor_size, nullptr, nullptr,
                                      &buffer_size};
  ASSERT_EQ(get_memory_map_with_slack(&request), EFI_SUCCESS);
  EXPECT_NE(map, nullptr);
  fw.free_pool(map);
}

TEST_F(MemoryTest, TooSmallGrowsByTheReportedSizePlusEightReportedDescriptors) {
  // The report need not be a multiple of the descriptor size.
  fw.handlers.GetMemoryMap = [&](UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                 UINTN* dsize, UINT32* version) -> EFI_STATUS {
    // The call is counted before the handler runs, so the count is 1 during the first call. The
    // handler reports 2000 bytes and 48-byte descriptors, and the next request must be 2000 + 8 *
    // 48 = 2384. Rounding 2000 to whole descriptors first would give another number.
    if (fw.count(Service::GetMemoryMap) == 1) {
      *size = 2000;
      *dsize = 48;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Later calls are served from the fake's own map, so the second attempt can succeed.
    return fw.get_memory_map(size, map, key, dsize, version);
  };
  MapRequest r;
  const memory_map_request request = r.request();
  ASSERT_EQ(get_memory_map_with_slack(&request), EFI_SUCCESS);
  EXPECT_EQ(pool_sizes(), (std::vector<uint64_t>{1280, 2384}));
  fw.free_pool(r.map);
}

// Reports that a firmware should not give: each must end in a clean failure
// or a larger buffer, never a read outside the buffer.
struct BadReport {
  const char* what;
  // What the first GetMemoryMap call returns, along with the size and descriptor size below. The
  // later field named expected is the result of the whole routine.
  EFI_STATUS status;
  UINTN size;
  UINTN descriptor_size;
  EFI_STATUS expected;
  std::vector<uint64_t> pool_sizes;
};

// Descriptor sizes below the 40 bytes of the structure end in EFI_UNSUPPORTED. A success that
// claims 5000 bytes in a 1280-byte buffer is treated as too small, giving 5000 + 320 = 5320. The
// last two cases overflow while the new size is computed: huge - 100 + 320 would wrap to 219, a
// tiny buffer for a huge map. The lone 1280 in their lists shows that no wrapped size is ever
// requested.
TEST_F(MemoryTest, AbsurdReportsFailCleanlyOrGrowTheBuffer) {
  const UINTN huge = ~UINTN(0);
  const BadReport cases[] = {
      {"descriptor size 0", EFI_SUCCESS, 400, 0, EFI_UNSUPPORTED, {1280}},
      {"descriptor size 39", EFI_SUCCESS, 390, 39, EFI_UNSUPPORTED, {1280}},
      {"descriptor size 1", EFI_SUCCESS, 1, 1, EFI_UNSUPPORTED, {1280}},
      {"map larger than the buffer", EFI_SUCCESS, 5000, 40, EFI_SUCCESS, {1280, 5320}},
      {"growth past the largest size", EFI_BUFFER_TOO_SMALL, huge - 100, 40,
       EFI_OUT_OF_RESOURCES, {1280}},
      {"descriptor size near the largest", EFI_BUFFER_TOO_SMALL, 2000, huge / 4,
       EFI_OUT_OF_RESOURCES, {1280}},
  };
  for (const BadReport& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Firmware fw;
    fw.handlers.GetMemoryMap = [&](UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                   UINTN* dsize, UINT32* version) -> EFI_STATUS {
      // Only the first report is absurd. The call after it gets the real map, which lets the
      // 5000-byte case finish with success.
      if (fw.count(Service::GetMemoryMap) == 1) {
        *size = c.size;
        *dsize = c.descriptor_size;
        return c.status;
      }
      return fw.get_memory_map(size, map, key, dsize, version);
    };
    MapRequest r;
    const memory_map_request request = r.request();
    EXPECT_EQ(get_memory_map_with_slack(&request), c.expected);
    std::vector<uint64_t> sizes;
    for (const fake::Call& call : fw.calls(Service::AllocatePool)) sizes.push_back(call.args[1]);
    EXPECT_EQ(sizes, c.pool_sizes);
    // After success one buffer is held and must be freed here. After failure there must be none,
    // and r.map, r.key and r.version must still hold their presets.
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(fw.pool_blocks().size(), 1u);
      fw.free_pool(r.map);
    } else {
      EXPECT_TRUE(fw.pool_blocks().empty());
      EXPECT_EQ(r.map, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(0x5a5a5a5a));
      EXPECT_EQ(r.key, 0xbeefu);
      EXPECT_EQ(r.version, 0xdeadu);
    }
  }
}

// A failure on the second call is the harder case, since a buffer from the first attempt already
// existed and must not leak. The routine also prints nothing, which leaves any message to its
// caller.
TEST_F(MemoryTest, MapServiceFailuresReturnTheirStatusAndHoldNothing) {
  struct Failure {
    Service service;
    unsigned nth;
    EFI_STATUS status;
  };
  const Failure cases[] = {
      {Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES},
      {Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES},  // the retry's buffer
      {Service::GetMemoryMap, 1, EFI_INVALID_PARAMETER},
      {Service::GetMemoryMap, 2, EFI_DEVICE_ERROR},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(fake::service_name(c.service) + std::string(" #") + std::to_string(c.nth));
    fake::Firmware fw;
    // 40 descriptors take 1600 bytes and overflow the first 1280-byte buffer. With a map that fits
    // at once, the cases with nth 2 would never reach their failure.
    fw.set_memory_map(regions(40));  // needs a second attempt
    fw.fail(c.service, c.status, c.nth);
    MapRequest r;
    const memory_map_request request = r.request();
    EXPECT_EQ(get_memory_map_with_slack(&request), c.status);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(r.map, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(0x5a5a5a5a));
    EXPECT_TRUE(fw.console_writes().empty());
  }
}

// --- allocate_pages_below and free_pages_of_size ---------------------------

TEST_F(MemoryTest, AllocateBelowAsksForTheLastWholePageAtOrBelowTheLimit) {
  // The limit passed on is max + 1 rounded down to a page, minus 1: 0x12345678 becomes 0x12345000
  // - 1 = 0x12344fff. For 0xffffffff the + 1 needs more than 32 bits. So does the page count:
  // 0xfffff001 + 0xfff is 0x100000000, which would be 0 pages in 32-bit arithmetic instead of
  // 0x100000.
  struct Case {
    uint32_t size, max;
    uint64_t limit;
    UINTN pages;
  } const cases[] = {
      {1, 0xffffffff, 0xffffffff, 1},
      {4096, 0x1fffffff, 0x1fffffff, 1},
      {4097, 0x12345678, 0x12344fff, 2},
      {0x200000, 0x20000000, 0x1fffffff, 0x200},
      {0xfffff001, 0xffffffff, 0xffffffff, 0x100000},
      {0xffffffff, 0xffffffff, 0xffffffff, 0x100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    fake::Firmware fw;
    uint64_t asked = 0;
    fw.handlers.AllocatePages = [&](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                    UINTN pages, EFI_PHYSICAL_ADDRESS* memory) -> EFI_STATUS {
      EXPECT_EQ(type, AllocateMaxAddress);
      EXPECT_EQ(memory_type, EfiLoaderData);
      EXPECT_EQ(pages, c.pages);
      // The memory argument goes both ways: on entry it carries the highest address allowed, on
      // return the address chosen. The limit has to be saved before it is overwritten.
      asked = *memory;
      *memory = 0x10000000;
      return EFI_SUCCESS;
    };
    uint32_t address = 0;
    EXPECT_EQ(allocate_pages_below(c.size, &address, c.max), EFI_SUCCESS);
    EXPECT_EQ(asked, c.limit);
    EXPECT_EQ(address, 0x10000000u);
  }
}

// A request of 5 * 4096 + 1 bytes takes 6 pages, and the last byte of the sixth must not pass max.
// This test runs against the fake's real page area, so the pages can be written in full.
TEST_F(MemoryTest, AllocateBelowTakesRealPagesUnderTheLimit) {
  const uint32_t max = static_cast<uint32_t>(fw.page_area_start() + 8 * MiB - 1);
  uint32_t address = 0;
  ASSERT_EQ(allocate_pages_below(5 * 4096 + 1, &address, max), EFI_SUCCESS);
  EXPECT_LE(address + 6 * 4096ull - 1, max);
  // The pages are real memory.
  std::memset(reinterpret_cast<void*>(uintptr_t{address}), 0xa5, 6 * 4096);
  // Freeing takes the same byte size as the allocation and rounds it up the same way. Passing a
  // smaller size could leave the last page held.
  EXPECT_EQ(free_pages_of_size(5 * 4096 + 1, address), EFI_SUCCESS);
  expect_nothing_held();
}

// The preset address must survive the failure, and no message is printed.
TEST_F(MemoryTest, AllocateBelowWritesTheAddressOnlyOnSuccess) {
  fw.fail(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
  uint32_t address = 0x77777777;
  EXPECT_EQ(allocate_pages_below(4096, &address, 0xffffffff), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0x77777777u);
  EXPECT_TRUE(fw.console_writes().empty());
}

// The out parameter has 32 bits, so 0x123456000 arrives as 0x23456000 and the call still reports
// success. The routine relies on the limit it passes to keep real addresses below 4 GiB.
TEST_F(MemoryTest, AddressFromTheFirmwareIsCutToItsLow32Bits) {
  fw.handlers.AllocatePages = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                 EFI_PHYSICAL_ADDRESS* memory) -> EFI_STATUS {
    *memory = 0x123456000ull;
    return EFI_SUCCESS;
  };
  uint32_t address = 0;
  EXPECT_EQ(allocate_pages_below(4096, &address, 0xffffffff), EFI_SUCCESS);
  EXPECT_EQ(address, 0x23456000u);
}

// Size 0 is a success that never reaches the firmware. Any other size makes one FreePages call
// with the address and the rounded page count. The two largest sizes show that the rounding is
// done in more than 32 bits.
TEST_F(MemoryTest, FreeRoundsTheSizeUpToWholePages) {
  struct Case {
    uint32_t size;
    unsigned calls;
    uint64_t pages;
  } const cases[] = {
      {0, 0, 0}, {1, 1, 1}, {4096, 1, 1}, {4097, 1, 2}, {0xfffff000, 1, 0xfffff}, {0xfffff001, 1, 0x100000},
      {0xffffffff, 1, 0x100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fake::Firmware fw;
    // Returns an error so that the check below can tell the firmware's status apart from a fixed
    // EFI_SUCCESS.
    fw.handlers.FreePages = [](EFI_PHYSICAL_ADDRESS, UINTN) -> EFI_STATUS { return EFI_NOT_FOUND; };
    const EFI_STATUS status = free_pages_of_size(c.size, 0xfff00000);
    const auto calls = fw.calls(Service::FreePages);
    ASSERT_EQ(calls.size(), c.calls);
    if (c.calls) {
      EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{0xfff00000, c.pages}));
      EXPECT_EQ(status, EFI_NOT_FOUND);  // FreePages' own status
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
    }
  }
}

// --- alloc_pages_lowest_fit ---------------------------------------------

struct FitCase {
  const char* what;
  std::vector<Region> map;
  // An alignment of 0 is allowed and acts as one page, the same as any value below 4096. For
  // failing cases the address field is not looked at.
  uint32_t size, align, min;
  EFI_STATUS status;
  uint32_t address;
};

// For each conventional region the candidate is the larger of its start and the minimum, rounded
// up to the alignment; the whole range must then end inside the region and not above 4 GiB. With
// 17 pages at 0x1000f000 and 64 KiB alignment the start moves to 0x10010000, and 0x10000 bytes end
// exactly at 0x10020000, the region's end. With 16 pages the range is one page too long. A range
// may end at 4 GiB itself, as from 0xffff0000.
TEST_F(MemoryTest, LowestFitTakesTheFirstFittingConventionalRegionInMapOrder) {
  constexpr uint32_t conv = EfiConventionalMemory;
  const FitCase cases[] = {
      {"map order wins over a lower region later",
       {{conv, 0x90000000, 16}, {conv, 0x10000000, 16}}, 0x10000, 0x1000, 0, EFI_SUCCESS,
       0x90000000},
      {"other types are passed over",
       {{EfiBootServicesData, 0x10000000, 64}, {EfiLoaderData, 0x20000000, 64},
        {conv, 0x30000000, 16}},
       0x10000, 0, 0, EFI_SUCCESS, 0x30000000},
      {"too few pages", {{conv, 0x10000000, 15}, {conv, 0x20000000, 16}}, 0x10000, 0, 0,
       EFI_SUCCESS, 0x20000000},
      {"a part page needs a whole one", {{conv, 0x10000000, 16}, {conv, 0x20000000, 17}},
       0x10001, 0, 0, EFI_SUCCESS, 0x20000000},
      {"the aligned start leaves too little room",
       {{conv, 0x10001000, 17}, {conv, 0x20000000, 16}}, 0x10000, 0x10000, 0, EFI_SUCCESS,
       0x20000000},
      {"a range ending at the region's end fits", {{conv, 0x1000f000, 17}}, 0x10000, 0x10000, 0,
       EFI_SUCCESS, 0x10010000},
      {"one page short of the region's end", {{conv, 0x1000f000, 16}}, 0x10000, 0x10000, 0,
       EFI_NOT_FOUND, 0},
      {"the minimum inside a region", {{conv, 0x10000000, 0x100}}, 0x10000, 0, 0x10080000,
       EFI_SUCCESS, 0x10080000},
      {"the minimum beyond a region", {{conv, 0x10000000, 0x100}, {conv, 0x30000000, 16}},
       0x10000, 0, 0x20000000, EFI_SUCCESS, 0x30000000},
      {"alignment below a page means a page", {{conv, 0x10000000, 0x100}}, 0x1000, 1, 0x10000001,
       EFI_SUCCESS, 0x10001000},
      {"regions above 4 GiB are passed over",
       {{conv, 0x100000000, 0x10000}, {conv, 0x10000000, 16}}, 0x10000, 0, 0, EFI_SUCCESS,
       0x10000000},
      {"a range crossing 4 GiB is passed over",
       {{conv, 0xffff0000, 0x100}, {conv, 0x10000000, 32}}, 0x20000, 0, 0, EFI_SUCCESS,
       0x10000000},
      {"a range ending at 4 GiB fits", {{conv, 0xffff0000, 16}}, 0x10000, 0, 0, EFI_SUCCESS,
       0xffff0000},
      {"alignment pushing the start past 4 GiB", {{conv, 0xfff00000, 0x200000}}, 0x1000,
       0x80000000, 0, EFI_NOT_FOUND, 0},
      {"all of 4 GiB for the largest size", {{conv, 0, 0x100000}}, 0xffffffff, 0, 0,
       EFI_SUCCESS, 0},
      {"the largest size is not 0 pages", {{conv, 0, 0xfffff}}, 0xffffffff, 0, 0, EFI_NOT_FOUND,
       0},
      {"nothing fits", {{conv, 0x10000000, 8}}, 0x10000, 0, 0, EFI_NOT_FOUND, 0},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Firmware fw;
    fw.set_memory_map(c.map);
    // The preset cannot be 0, because 0 is a valid result in the case that takes all of 4 GiB. A
    // nonzero marker separates "not written" from "address 0".
    uint32_t address = 0x77777777;
    EXPECT_EQ(alloc_pages_lowest_fit(c.size, c.align, &address, c.min), c.status);
    EXPECT_TRUE(fw.pool_blocks().empty()) << "the map is freed";
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(address, c.address);
      const auto calls = fw.calls(Service::AllocatePages);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].args[0], AllocateAddress);
      EXPECT_EQ(calls[0].args[1], EfiLoaderData);
      // Widened before adding: for 0xffffffff a 32-bit sum would wrap to 0xffe and give 0 pages,
      // which would fit anywhere.
      EXPECT_EQ(calls[0].args[2], (uint64_t{c.size} + 0xfff) >> 12);
      // The call arguments alone do not prove the allocation worked, so the fake's map is searched
      // for an allocated loader data region starting at the expected address.
      bool held = false;
      for (const Region& r : fw.memory_map())
        held |= r.allocated && r.start == c.address && r.type == EfiLoaderData;
      EXPECT_TRUE(held);
    } else {
      EXPECT_EQ(address, 0x77777777u);
      EXPECT_EQ(fw.count(Service::AllocatePages), 0u);
    }
  }
}

TEST_F(MemoryTest, LowestFitSurvivesAbsurdPageCounts) {
  // Page counts whose byte size does not fit in 64 bits: a region at the
  // top of the address space is passed over, one below 4 GiB fits.  The
  // firmware's side is replaced, since no real map holds such regions.
  fw.set_memory_map({{EfiConventionalMemory, 0xfffffffffffff000, ~0ull},
                     {EfiConventionalMemory, 0x10000000, ~0ull >> 4}});
  std::vector<uint64_t> asked;
  fw.handlers.AllocatePages = [&](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                  EFI_PHYSICAL_ADDRESS* memory) -> EFI_STATUS {
    // Records the address asked for. Exactly one entry shows that the region at the top of the
    // address space was never tried.
    asked.push_back(*memory);
    return EFI_SUCCESS;
  };
  uint32_t address = 0;
  EXPECT_EQ(alloc_pages_lowest_fit(0x10000, 0, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x10000000u);
  EXPECT_EQ(asked, (std::vector<uint64_t>{0x10000000}));
  EXPECT_TRUE(fw.pool_blocks().empty());
}

// A refusal is not final: the walk goes on to the next region that fits. When no region is left
// the result is EFI_NOT_FOUND, and the address keeps what the earlier successful call stored.
TEST_F(MemoryTest, LowestFitMovesOnWhenTheFirmwareRefusesARegion) {
  fw.set_memory_map({{EfiConventionalMemory, 0x10000000, 16},
                     {EfiConventionalMemory, 0x20000000, 16}});
  fw.fail(Service::AllocatePages, EFI_NOT_FOUND, 1);
  uint32_t address = 0;
  EXPECT_EQ(alloc_pages_lowest_fit(0x10000, 0, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x20000000u);
  EXPECT_EQ(fw.count(Service::AllocatePages), 2u);

  fw.fail(Service::AllocatePages, EFI_NOT_FOUND);
  EXPECT_EQ(alloc_pages_lowest_fit(0x1000, 0, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x20000000u);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

// Without a map there is nothing to walk, so the status of GetMemoryMap comes back as it is and no
// pages are asked for.
TEST_F(MemoryTest, LowestFitReturnsAMapFailureUntouched) {
  fw.fail(Service::GetMemoryMap, EFI_DEVICE_ERROR);
  uint32_t address = 0x77777777;
  EXPECT_EQ(alloc_pages_lowest_fit(0x1000, 0, &address, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(address, 0x77777777u);
  EXPECT_EQ(fw.count(Service::AllocatePages), 0u);
  expect_nothing_held();
}

TEST_F(MemoryTest, LowestFitWalksOddDescriptorSizes) {
  // 41-byte descriptors leave all but the first unaligned; 4096-byte ones
  // are mostly padding.
  for (const UINTN size : {UINTN(41), UINTN(44), UINTN(4096)}) {
    SCOPED_TRACE(size);
    fake::Firmware fw;
    fw.set_descriptor_size(size);
    // Only the third region fits 16 pages: the first has the wrong type and the second holds 8.
    // The walk must therefore take two correct steps of the reported size to find 0x30000000.
    fw.set_memory_map({{EfiLoaderData, 0x10000000, 16},
                       {EfiConventionalMemory, 0x20000000, 8},
                       {EfiConventionalMemory, 0x30000000, 16}});
    uint32_t address = 0;
    EXPECT_EQ(alloc_pages_lowest_fit(0x10000, 0, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x30000000u);
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
  // Descriptors too short to hold the fields read are refused before the walk.
  fake::Firmware fw;
  // The page count lies at byte offset 24 of a descriptor, just past the end of a 24-byte one.
  fw.set_descriptor_size(24);
  uint32_t address = 0;
  EXPECT_EQ(alloc_pages_lowest_fit(0x1000, 0, &address, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.count(Service::AllocatePages), 0u);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(MemoryTest, LowestFitVisitsOnlyWholeDescriptors) {
  // The buffer holds a second, fitting descriptor, but the reported size
  // covers only 39 of its bytes: it is not part of the map.
  fw.handlers.GetMemoryMap = [](UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                UINTN* dsize, UINT32* version) -> EFI_STATUS {
    // Both descriptors are written below, so a buffer without room for two is turned down first.
    if (*size < 2 * sizeof(EFI_MEMORY_DESCRIPTOR)) return EFI_BUFFER_TOO_SMALL;
    map[0] = {EfiConventionalMemory, 0, 0x10000000, 0, 8, 0};
    map[1] = {EfiConventionalMemory, 0, 0x20000000, 0, 16, 0};
    *size = 40 + 39;
    *dsize = 40;
    *key = 1;
    *version = 1;
    // 79 bytes hold one whole 40-byte descriptor. That one has 8 pages where 16 are needed, so a
    // correct walk finds nothing, while a walk that rounds the count up would take 0x20000000.
    return EFI_SUCCESS;
  };
  uint32_t address = 0;
  EXPECT_EQ(alloc_pages_lowest_fit(0x10000, 0, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(fw.count(Service::AllocatePages), 0u);
}

// --- place_kernel -----------------------------------------------------

struct PlaceCase {
  uint64_t region_start;
  uint32_t kernel_base;
  std::vector<std::vector<uint64_t>> frees;  // FreePages arguments, in order
  // Whether the line about the moved kernel base is expected. It is true exactly in the cases
  // where the base lies above the start of free memory.
  bool info;
};

// 0x2200 pages are taken and the 0x2000 pages from base + 0x3000 are kept, so head and tail
// together always give back 512 pages. The base may lie up to 0x3000 below the region, since
// nothing below base + 0x3000 is kept. From 0x80003000 the head is empty and is not freed at all.
// One page later the base has to move up to 0x80200000, which leaves a head of 511 pages and a
// tail of 1.
TEST_F(MemoryTest, KernelAreaSitsOnA2MiBBoundaryInsideThe34MiBTaken) {
  const PlaceCase cases[] = {
      {0x80000000, 0x80000000, {{0x80000000, 3}, {0x82003000, 509}}, false},
      {0x80001000, 0x80000000, {{0x80001000, 2}, {0x82003000, 510}}, false},
      {0x80003000, 0x80000000, {{0x82003000, 512}}, false},
      {0x80004000, 0x80200000, {{0x80004000, 511}, {0x82203000, 1}}, true},
      {0x801ff000, 0x80200000, {{0x801ff000, 4}, {0x82203000, 508}}, true},
      // The allocation ends at 4 GiB: the tail is counted modulo 2^32.
      {0xfde00000, 0xfde00000, {{0xfde00000, 3}, {0xffe03000, 509}}, false},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.region_start);
    fake::Firmware fw;
    stub_log_level = 10;
    // A region far above the 34 MiB, except at the top of the address space.
    const uint64_t pages = std::min<uint64_t>(64 * MiB, 0x100000000 - c.region_start) >> 12;
    fw.set_memory_map({{EfiConventionalMemory, c.region_start, pages}});
    uint32_t image_addr = 1, image_size = 1, reserve_addr = 1, reserve_size = 1;
    ASSERT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);
    EXPECT_EQ(image_addr, c.kernel_base + 0x8000);
    EXPECT_EQ(image_size, 0u);
    EXPECT_EQ(reserve_addr, c.kernel_base + 0x3000);
    EXPECT_EQ(reserve_size, 0x2000000u);

    const auto allocs = fw.calls(Service::AllocatePages);
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].args[2], 0x2200u);
    std::vector<std::vector<uint64_t>> frees;
    for (const fake::Call& call : fw.calls(Service::FreePages)) frees.push_back(call.args);
    EXPECT_EQ(frees, c.frees);
    // Exactly the reserve stays held.
    std::vector<Region> held;
    for (const Region& r : fw.memory_map())
      if (r.allocated) held.push_back(r);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].start, reserve_addr);
    EXPECT_EQ(held[0].pages, 0x2000u);
    EXPECT_EQ(held[0].type, EfiLoaderData);
    EXPECT_TRUE(fw.pool_blocks().empty());

    char text[256];
    std::string expected;
    if (c.info) {
      std::snprintf(text, sizeof text,
                    "EFI stub: Free memory starts at 0x%llx, setting kernel_base to 0x%x\r\n",
                    static_cast<unsigned long long>(c.region_start), c.kernel_base);
      expected += text;
    }
    std::snprintf(text, sizeof text,
                  "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n", image_addr,
                  reserve_addr);
    expected += text;
    // The whole console is compared, so the order of the two lines counts as well as the absence
    // of any other output.
    EXPECT_EQ(fw.console_text(), expected);
  }
}

// The region starts on a 2 MiB boundary, so the line about a moved base does not appear either and
// the console stays empty.
TEST_F(MemoryTest, KernelPlacementPrintsNoDebugLineAtTheDefaultLevel) {
  stub_log_level = 7;
  fw.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x4000}});
  uint32_t image_addr, image_size, reserve_addr, reserve_size;
  ASSERT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(MemoryTest, KernelPlacementFailureReportsAndHoldsNothing) {
  struct Case {
    const char* what;
    std::vector<Region> map;
    // Service::count stands for "inject no failure"; in those cases the map itself has no usable
    // region. 0x21ff pages are one short, and 34 MiB from 0xfde01000 would end one page above 4
    // GiB.
    Service failing;
    EFI_STATUS status;
  } const cases[] = {
      {"no region holds 34 MiB", {{EfiConventionalMemory, 0x80000000, 0x21ff}}, Service::count,
       EFI_NOT_FOUND},
      {"the only large region ends above 4 GiB",
       {{EfiConventionalMemory, 0xfde01000, 0x4000}}, Service::count, EFI_NOT_FOUND},
      {"no pool for the map", {{EfiConventionalMemory, 0x80000000, 0x4000}},
       Service::AllocatePool, EFI_OUT_OF_RESOURCES},
      {"no map", {{EfiConventionalMemory, 0x80000000, 0x4000}}, Service::GetMemoryMap,
       EFI_DEVICE_ERROR},
      {"pages refused", {{EfiConventionalMemory, 0x80000000, 0x4000}}, Service::AllocatePages,
       EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Firmware fw;
    fw.set_memory_map(c.map);
    if (c.failing != Service::count) fw.fail(c.failing, c.status);
    uint32_t outs[4] = {1, 2, 3, 4};
    // Refused pages only make the search move on, so the result is its EFI_NOT_FOUND and not the
    // injected status. Pool and map failures do come through unchanged.
    const EFI_STATUS expected = c.failing == Service::AllocatePages ? EFI_NOT_FOUND : c.status;
    EXPECT_EQ(place_kernel(&outs[0], &outs[1], &outs[2], &outs[3]), expected);
    EXPECT_EQ(fw.console_text(),
              "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
    // Distinct presets show that none of the four outputs was written, and would reveal which one
    // was.
    EXPECT_EQ(std::vector<uint32_t>(outs, outs + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(fw.count(Service::FreePages), 0u);
    EXPECT_TRUE(fw.pool_blocks().empty());
    for (const Region& r : fw.memory_map()) EXPECT_FALSE(r.allocated);
  }
}

// --- move_image -----------------------------------------------------------

TEST_F(MemoryTest, MoveImageRefusesBadArgumentsWithoutCallingTheFirmware) {
  // The arguments are the image address, image size, allocation size, preferred address, alignment
  // and minimum. An image of 4097 bytes in an allocation of 4096 is refused, as the copy would run
  // past its end.
  uint32_t addr = 0x10000000;
  EXPECT_EQ(move_image(nullptr, 16, 4096, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image(&addr, 0, 4096, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image(&addr, 16, 0, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image(&addr, 4097, 4096, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addr, 0x10000000u);
  EXPECT_TRUE(fw.calls().empty());
}

// The 5000-byte image spans two pages, while three are allocated for its new place. The first move
// gets the preferred address, and that allocation is deliberately kept so the second move finds it
// taken. Rounding the minimum area + 1 up to 2 MiB gives area + 0x200000, which presumes that the
// page area itself starts on a 2 MiB boundary.
TEST_F(MemoryTest, MoveImageCopiesToThePreferredAddressOrTheFirstFit) {
  const uint32_t area = static_cast<uint32_t>(fw.page_area_start());
  uint8_t* const old_image = reinterpret_cast<uint8_t*>(uintptr_t{area});
  for (int i = 0; i < 5000; ++i) old_image[i] = static_cast<uint8_t>(i * 7);
  // Hold the old image's pages, as a loaded image's are.
  EFI_PHYSICAL_ADDRESS old_pages = area;
  ASSERT_EQ(fw.allocate_pages(AllocateAddress, EfiLoaderCode, 2, &old_pages), EFI_SUCCESS);

  // The preferred address is free.
  uint32_t addr = area;
  ASSERT_EQ(move_image(&addr, 5000, 3 * 4096, area + 0x100000, 0x200000, 0), EFI_SUCCESS);
  EXPECT_EQ(addr, area + 0x100000);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(uintptr_t{addr}), old_image, 5000), 0);

  // The preferred address is taken now: the first fit at or above the
  // minimum, aligned, is used instead.
  uint32_t moved = area;
  ASSERT_EQ(move_image(&moved, 5000, 3 * 4096, area + 0x100000, 0x200000, area + 1),
            EFI_SUCCESS);
  EXPECT_EQ(moved, area + 0x200000);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(uintptr_t{moved}), old_image, 5000), 0);
  // The old pages are still held.
  bool old_held = false;
  // Moving copies the image but does not release its old pages; that is left to the caller.
  for (const Region& r : fw.memory_map()) old_held |= r.allocated && r.start == area;
  EXPECT_TRUE(old_held);
  EXPECT_EQ(fw.console_text(), "");
}

// Three pages are needed and the only region has two, so both the preferred address and the search
// fail. The address variable must keep pointing at the old image.
TEST_F(MemoryTest, MoveImageReportsWhenNoMemoryFits) {
  fw.set_memory_map({{EfiConventionalMemory, 0x80000000, 2}});
  uint32_t addr = 0x10000000;
  EXPECT_EQ(move_image(&addr, 4096, 3 * 4096, 0x80000000, 0, 0), EFI_NOT_FOUND);
  EXPECT_EQ(addr, 0x10000000u);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
  expect_nothing_held();
}

}  // namespace
