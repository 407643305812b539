// The window assignment of runtime regions on maps built in the test:
// alignment rules, map order, whole descriptors only, the capacity of the
// buffer, and every call starting afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "runtime_map.h"
#include "stub.h"

namespace {

constexpr uint64_t runtime_wb = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

// A map of descriptors `size` bytes apart, with `tail` stray bytes behind.
std::vector<uint8_t> make_map(const std::vector<EFI_MEMORY_DESCRIPTOR>& ds, size_t size, size_t tail = 0) {
  std::vector<uint8_t> map(ds.size() * size + tail, 0xee);
  for (size_t i = 0; i < ds.size(); ++i) std::memcpy(map.data() + i * size, &ds[i], sizeof ds[i]);
  return map;
}

EFI_MEMORY_DESCRIPTOR at(const std::vector<uint8_t>& map, size_t offset) {
  EFI_MEMORY_DESCRIPTOR d;
  std::memcpy(&d, map.data() + offset, sizeof d);
  return d;
}

EFI_MEMORY_DESCRIPTOR* as_map(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data());
}

const std::vector<EFI_MEMORY_DESCRIPTOR> example = {
    {EfiRuntimeServicesCode, 0, 0x9fe00000, 0x5a5a, 512, runtime_wb},
    {EfiConventionalMemory, 0, 0xa0000000, 0x5a5a, 16, EFI_MEMORY_WB},
    {EfiRuntimeServicesData, 0, 0xbfff1000, 0x5a5a, 3, runtime_wb},
    {EfiRuntimeServicesData, 0, 0xbfff8000, 0x5a5a, 1, runtime_wb},
    // 2 MiB-aligned but shorter than 2 MiB: only 64 KiB alignment.
    {EfiRuntimeServicesData, 0, 0xc0000000, 0x5a5a, 16, runtime_wb},
};

TEST(RuntimeMapTest, WindowKeepsOffsetsAndTwoMegabyteAlignment) {
  for (size_t size : {size_t{40}, size_t{44}, size_t{48}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> map = make_map(example, size, size - 1);  // a partial descriptor behind
    std::vector<uint8_t> buffer(6 * size, 0);
    uint32_t count = 99;
    for (int pass = 0; pass < 2; ++pass) {  // each call starts afresh
      ASSERT_TRUE(assign_runtime_virtual_addresses(as_map(map), map.size(), size, as_map(buffer),
                                                   buffer.size(), &count));
      ASSERT_EQ(count, 4u);
      const uint64_t expected[] = {0x20000000, 0x5a5a, 0x20201000, 0x20218000, 0x20220000};
      for (size_t i = 0; i < example.size(); ++i)
        EXPECT_EQ(at(map, i * size).VirtualStart, expected[i]) << "descriptor " << i;
      // The copies, in map order, the whole descriptor size of each.
      const size_t runtime_index[] = {0, 2, 3, 4};
      for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(buffer.data() + i * size, map.data() + runtime_index[i] * size, size), 0);
      for (size_t i = 5 * size; i < map.size(); ++i) EXPECT_EQ(map[i], 0xee) << "stray byte " << i;
    }
  }
  EXPECT_EQ(runtime_virtual_base, 0x20000000u);
}

TEST(RuntimeMapTest, CapacityAndDescriptorSizeLimits) {
  std::vector<uint8_t> map = make_map(example, 40);
  // Room for 3 copies and a byte short of the fourth.
  std::vector<uint8_t> buffer(4 * 40 + 8, 0);
  uint32_t count = 0;
  EXPECT_FALSE(assign_runtime_virtual_addresses(as_map(map), map.size(), 40, as_map(buffer),
                                                4 * 40 - 1, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer[3 * 40], 0) << "nothing past the capacity";
  EXPECT_TRUE(assign_runtime_virtual_addresses(as_map(map), map.size(), 40, as_map(buffer), 4 * 40, &count));
  EXPECT_EQ(count, 4u);

  // Below 40 bytes a descriptor cannot be read: nothing is touched.
  std::vector<uint8_t> small = make_map(example, 40);
  const std::vector<uint8_t> before = small;
  count = 7;
  EXPECT_FALSE(assign_runtime_virtual_addresses(as_map(small), small.size(), 39, as_map(buffer),
                                                buffer.size(), &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(small, before);
}

// A refused virtual map leaves the final map showing none: VirtualStart 0 on
// each runtime descriptor, nothing else written.  A descriptor size below
// 40 (0 included) walks nothing.
TEST(RuntimeMapTest, RefusedVirtualMapClearsRuntimeVirtualStarts) {
  for (size_t size : {size_t{44}, size_t{39}, size_t{0}}) {
    SCOPED_TRACE(size);
    fake::Firmware fw;
    fw.fail(fake::Service::SetVirtualAddressMap, EFI_UNSUPPORTED);
    const size_t stride = size < 40 ? 40 : size;
    std::vector<uint8_t> map = make_map(example, stride, 3);
    std::vector<uint8_t> expected = map;
    if (size >= 40)
      for (size_t i = 0; i < example.size(); ++i)
        if (example[i].Attribute & EFI_MEMORY_RUNTIME)
          std::memset(expected.data() + i * size + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), 0, 8);
    enter_virtual_address_map(as_map(map), map.size(), size, 1, as_map(map), 4);
    EXPECT_EQ(map, expected);
  }
}

TEST(RuntimeMapTest, NovamapAndNonExecutableDataKeepPhysicalAddresses) {
  struct Case {
    uint8_t novamap, nx;
    uint32_t copies;
  };
  for (const Case c : {Case{1, 0, 0}, Case{0, 1, 4}, Case{1, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "novamap " << int{c.novamap} << " nx " << int{c.nx});
    const uint8_t saved_novamap = opt_novamap, saved_nx = runtime_data_nx_flag;
    opt_novamap = c.novamap;
    runtime_data_nx_flag = c.nx;
    std::vector<uint8_t> map = make_map(example, 40);
    std::vector<uint8_t> buffer(6 * 40, 0);
    uint32_t count = 99;
    EXPECT_TRUE(assign_runtime_virtual_addresses(as_map(map), map.size(), 40, as_map(buffer),
                                                 buffer.size(), &count));
    opt_novamap = saved_novamap;
    runtime_data_nx_flag = saved_nx;
    EXPECT_EQ(count, c.copies);
    for (size_t i = 0; i < example.size(); ++i) {
      const EFI_MEMORY_DESCRIPTOR d = at(map, i * 40);
      EXPECT_EQ(d.VirtualStart, (d.Attribute & EFI_MEMORY_RUNTIME) ? d.PhysicalStart : 0x5a5a);
    }
    for (uint32_t i = 0; i < c.copies; ++i)
      EXPECT_EQ(at(buffer, i * 40).VirtualStart, at(buffer, i * 40).PhysicalStart);
  }
}

}  // namespace
