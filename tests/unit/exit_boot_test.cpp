// Leaving boot services on the fake firmware: the final memory map, the
// retry after a stale map key, the runtime descriptor buffer and its
// capacity, SetVirtualAddressMap and its failure, "novamap" and the
// properties table's identity mapping.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "exit_boot.h"
#include "fake_firmware/fake_firmware.h"
#include "fdt_chosen.h"
#include "runtime_map.h"
#include "stub.h"

namespace {

using fake::Region;
using fake::Service;

EFI_HANDLE const image_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t{0x1234});
constexpr uint64_t runtime_wb = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

class ExitBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_novamap_ = opt_novamap;
    saved_nx_ = runtime_data_nx_flag;
    opt_novamap = 0;
    runtime_data_nx_flag = 0;
    // The window example: a 2 MiB-aligned region of 2 MiB, then two small
    // ones whose 64 KiB blocks follow it in the window.
    fw.add_region({EfiRuntimeServicesCode, 0x9fe00000, 512, runtime_wb});
    fw.add_region({EfiConventionalMemory, 0xa0000000, 16});
    fw.add_region({EfiRuntimeServicesData, 0xbfff1000, 3, runtime_wb});
    fw.add_region({EfiRuntimeServicesData, 0xbfff8000, 1, runtime_wb});
  }
  void TearDown() override {
    opt_novamap = saved_novamap_;
    runtime_data_nx_flag = saved_nx_;
  }

  EFI_STATUS finalize() {
    return finalize_device_tree_and_exit(image_handle, &new_fdt_, 0, 0, "quiet", 0, 0);
  }

  // The final map, as the tree records it.
  std::vector<EFI_MEMORY_DESCRIPTOR> final_map() const {
    const void* fdt = reinterpret_cast<const void*>(uintptr_t{new_fdt_});
    const int chosen = fdt_path_offset(fdt, "/chosen");
    const auto* start = static_cast<const fdt64_t*>(fdt_getprop(fdt, chosen, "quarn,uefi-mmap-start", nullptr));
    const auto* size = static_cast<const fdt32_t*>(fdt_getprop(fdt, chosen, "quarn,uefi-mmap-size", nullptr));
    const auto* dsize = static_cast<const fdt32_t*>(fdt_getprop(fdt, chosen, "quarn,uefi-mmap-desc-size", nullptr));
    if (!start || !size || !dsize) return {};
    const auto* map = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(fdt64_to_cpu(*start)));
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    for (uint32_t off = 0; off + fdt32_to_cpu(*dsize) <= fdt32_to_cpu(*size); off += fdt32_to_cpu(*dsize)) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, map + off, sizeof d);
      out.push_back(d);
    }
    return out;
  }

  // Physical and virtual starts of the runtime descriptors of a map.
  static std::vector<std::pair<uint64_t, uint64_t>> runtime(const std::vector<EFI_MEMORY_DESCRIPTOR>& map) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& d : map)
      if (d.Attribute & EFI_MEMORY_RUNTIME) out.emplace_back(d.PhysicalStart, d.VirtualStart);
    return out;
  }

  fake::Firmware fw;
  uint32_t new_fdt_ = 0;
  uint8_t saved_novamap_ = 0;
  uint8_t saved_nx_ = 0;
};

TEST_F(ExitBootTest, RuntimeRegionsGetTheirWindowAndTheFirmwareItsMap) {
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0x9fe00000, 0x20000000}, {0xbfff1000, 0x20201000}, {0xbfff8000, 0x20218000}};
  EXPECT_EQ(runtime(final_map()), expected);
  EXPECT_EQ(runtime(fw.virtual_map()), expected);
  ASSERT_EQ(fw.count(Service::SetVirtualAddressMap), 1u);
  EXPECT_EQ(fw.calls(Service::SetVirtualAddressMap)[0].args[0], 3u * 40) << "count x descriptor size";
  EXPECT_EQ(fw.calls(Service::SetVirtualAddressMap)[0].args[1], 40u);
  EXPECT_EQ(runtime_virtual_base, 0x20000000u) << "the global is only read";
}

// The modes that keep virtual = physical, and a failing SetVirtualAddressMap.
TEST_F(ExitBootTest, IdentityModesAndAFailingVirtualMap) {
  const std::vector<std::pair<uint64_t, uint64_t>> identity = {
      {0x9fe00000, 0x9fe00000}, {0xbfff1000, 0xbfff1000}, {0xbfff8000, 0xbfff8000}};
  const std::vector<std::pair<uint64_t, uint64_t>> unmapped = {
      {0x9fe00000, 0}, {0xbfff1000, 0}, {0xbfff8000, 0}};
  struct Case {
    const char* what;
    uint8_t novamap, nx;
    bool fail_set_map;
    std::vector<std::pair<uint64_t, uint64_t>> recorded;  // in the tree's final map
    unsigned set_map_calls;
  };
  const Case cases[] = {
      {"novamap", 1, 0, false, identity, 0},
      {"runtime data non-executable", 0, 1, false, identity, 1},
      {"SetVirtualAddressMap fails", 0, 0, true, unmapped, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Firmware local;
    for (const Region& r : fw.memory_map())
      if (r.attribute & EFI_MEMORY_RUNTIME) local.add_region(r);
    opt_novamap = c.novamap;
    runtime_data_nx_flag = c.nx;
    if (c.novamap) local.forbid(Service::SetVirtualAddressMap);
    if (c.fail_set_map) local.fail(Service::SetVirtualAddressMap, EFI_UNSUPPORTED);

    ASSERT_EQ(finalize(), EFI_SUCCESS);
    EXPECT_EQ(local.console_text(), "EFI stub: Exiting boot services...\r\n") << "nothing printed after";
    EXPECT_EQ(runtime(final_map()), c.recorded);
    EXPECT_EQ(local.count(Service::SetVirtualAddressMap), c.set_map_calls);
    if (c.nx) {
      EXPECT_EQ(runtime(local.virtual_map()), identity);
    }
  }
}

// A stale key: the map is read again into the same buffer, the callback
// runs on it, and the second ExitBootServices gets the new key; the
// runtime descriptor buffer then holds the second pass alone.
TEST_F(ExitBootTest, StaleKeyRefillsTheSameBufferWithoutAllocating) {
  // Right before the first exit the firmware drops a runtime region.
  fw.before(Service::ExitBootServices, [&](unsigned nth) {
    if (nth != 1) return;
    std::vector<Region> map;
    for (const Region& r : fw.memory_map())
      if (r.start != 0xbfff1000) map.push_back(r);
    fw.set_memory_map(map);
  });
  ASSERT_EQ(finalize(), EFI_SUCCESS);

  const auto& calls = fw.calls();
  size_t first_exit = 0;
  while (calls[first_exit].service != Service::ExitBootServices) ++first_exit;
  std::vector<Service> after;
  for (size_t i = first_exit; i < calls.size(); ++i) after.push_back(calls[i].service);
  EXPECT_EQ(after, (std::vector<Service>{Service::ExitBootServices, Service::GetMemoryMap,
                                         Service::ExitBootServices, Service::SetVirtualAddressMap}));
  const auto maps = fw.calls(Service::GetMemoryMap);
  ASSERT_GE(maps.size(), 3u);
  EXPECT_EQ(maps.back().args[1], maps[maps.size() - 2].args[1]) << "the same buffer";
  const auto exits = fw.calls(Service::ExitBootServices);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(exits[1].args[1], fw.map_key());

  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{0x9fe00000, 0x20000000},
                                                               {0xbfff8000, 0x20208000}};
  EXPECT_EQ(runtime(final_map()), expected);
  EXPECT_EQ(runtime(fw.virtual_map()), expected);
  EXPECT_EQ(fw.calls(Service::SetVirtualAddressMap)[0].args[0], 2u * 40);
  EXPECT_EQ(final_map().size(), fw.memory_map().size());
}

// The final map may hold more runtime descriptors than the first map's
// buffer; none is copied past that buffer (the pool's red zones would
// show it), and the exit fails.  A growth that still fits works.
TEST_F(ExitBootTest, RuntimeBufferKeepsTheCapacityOfTheFirstMap) {
  struct Case {
    unsigned added;  // runtime regions that appear after the first map
    EFI_STATUS expected;
  };
  // The first buffer holds 32 descriptors of 40 bytes (the first try's
  // size): 3 runtime descriptors of the fixture and 29 more fit.
  for (const Case c : {Case{20, EFI_SUCCESS}, Case{29, EFI_SUCCESS}, Case{30, EFI_LOAD_ERROR},
                       Case{60, EFI_LOAD_ERROR}}) {
    SCOPED_TRACE(c.added);
    fake::Firmware local;
    local.before(Service::GetMemoryMap, [&](unsigned nth) {
      if (nth != 2) return;  // the exit's map
      for (unsigned i = 0; i < c.added; ++i)
        local.add_region({EfiRuntimeServicesData, 0xc0000000 + i * 0x20000ull, 1, runtime_wb});
    });
    // 3 runtime descriptors from the fixture's map plus the added ones.
    for (const Region& r : fw.memory_map())
      if (r.attribute & EFI_MEMORY_RUNTIME) local.add_region(r);
    EXPECT_EQ(finalize(), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(local.virtual_map().size(), 3u + c.added);
    } else {
      EXPECT_EQ(local.console_text(),
                "EFI stub: Exiting boot services...\r\nEFI stub: ERROR: Exit boot services failed.\r\n");
      EXPECT_EQ(local.count(Service::ExitBootServices), 0u);
      EXPECT_TRUE(local.pool_blocks().empty());
    }
  }
}

// Descriptor sizes: a larger one is walked by its size; one that shrinks
// below 40 on the refill is refused before anything is written.
TEST_F(ExitBootTest, DescriptorSizes) {
  {
    fake::Firmware local;
    local.set_descriptor_size(44);  // later descriptors unaligned
    local.add_region({EfiRuntimeServicesData, 0xbfff8000, 1, runtime_wb});
    ASSERT_EQ(finalize(), EFI_SUCCESS);
    EXPECT_EQ(local.calls(Service::SetVirtualAddressMap)[0].args[0], 44u);
    EXPECT_EQ(runtime(local.virtual_map()),
              (std::vector<std::pair<uint64_t, uint64_t>>{{0xbfff8000, 0x20008000}}));
  }
  {
    fake::Firmware local;
    local.add_region({EfiRuntimeServicesData, 0xbfff8000, 1, runtime_wb});
    local.before(Service::ExitBootServices, [&](unsigned nth) {
      if (nth != 1) return;
      local.set_descriptor_size(32);
      local.bump_map_key();
    });
    EXPECT_EQ(finalize(), EFI_LOAD_ERROR);
    EXPECT_EQ(local.count(Service::ExitBootServices), 1u);
    EXPECT_EQ(local.console_text(),
              "EFI stub: Exiting boot services...\r\nEFI stub: ERROR: Exit boot services failed.\r\n");
  }
}

// exit_boot_with_map alone: a failing first callback frees the map and
// returns its status; the context reaches the callback untouched.
TEST_F(ExitBootTest, FirstCallbackFailureFreesTheMap) {
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN map_size = 0, descriptor_size = 0, map_key = 0, buffer_size = 0;
  uint32_t version = 0;
  const memory_map_request request = {&map, &map_size, &descriptor_size, &version, &map_key, &buffer_size};
  static void* seen = nullptr;
  seen = nullptr;
  int context = 0;
  fw.forbid(Service::ExitBootServices);
  const EFI_STATUS status = exit_boot_with_map(image_handle, &request, &context,
                                               [](const memory_map_request*, void* ctx) {
                                                 seen = ctx;
                                                 return EFI_ABORTED;
                                               });
  EXPECT_EQ(status, EFI_ABORTED);
  EXPECT_EQ(seen, &context);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

}  // namespace
