// The kernel's device tree on the fake firmware: the copy or the generated
// empty tree, the emptied reserve map, the /chosen properties with their
// names, widths and conditions, the final memory map recorded in place, and
// every failure with its messages, status and nothing left held.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "config_table.h"
#include "fake_firmware/fake_firmware.h"
#include "fdt_chosen.h"
#include "stub.h"

namespace {

using fake::Region;
using fake::Service;

constexpr uint32_t untouched = 0x5a5a5a5a;
EFI_HANDLE const image_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t{0x1234});

std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}

std::vector<uint8_t> be64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class FdtChosenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = stub_log_level;
    saved_novamap_ = opt_novamap;
    opt_novamap = 0;
  }
  void TearDown() override {
    stub_log_level = saved_level_;
    opt_novamap = saved_novamap_;
  }

  // A tree of `capacity` bytes in the fake's low memory, open for writing.
  void* new_tree(int capacity = 0x4000) {
    void* fdt = fw.low_alloc(capacity);
    EXPECT_EQ(fdt_create_empty_tree(fdt, capacity), 0);
    return fdt;
  }

  // A tree with three reserve entries, a node besides /chosen, and a
  // /chosen holding properties of its own and of the stub's names.
  void* rich_tree() {
    void* fdt = new_tree();
    for (uint64_t i = 1; i <= 3; ++i) EXPECT_EQ(fdt_add_mem_rsv(fdt, i << 20, 0x1000), 0);
    const int memory = fdt_add_subnode(fdt, 0, "memory@40000000");
    EXPECT_GE(memory, 0);
    EXPECT_EQ(fdt_setprop_string(fdt, memory, "device_type", "memory"), 0);
    const int chosen = fdt_add_subnode(fdt, 0, "chosen");
    EXPECT_GE(chosen, 0);
    EXPECT_EQ(fdt_setprop_string(fdt, chosen, "bootargs", "old args"), 0);
    EXPECT_EQ(fdt_setprop_u64(fdt, chosen, "quarn,initrd-start", 0x7000000), 0);
    EXPECT_EQ(fdt_setprop_string(fdt, chosen, "stdout-path", "/uart"), 0);
    EXPECT_EQ(fdt_pack(fdt), 0);
    return fdt;
  }

  EFI_STATUS finalize(const char* cmdline, const void* given = nullptr, uint32_t given_size = 0,
                      uint64_t initrd_start = 0, uint64_t initrd_size = 0) {
    return finalize_device_tree_and_exit(image_handle, &new_fdt_, initrd_start, initrd_size,
                                         cmdline, given ? address_of(given) : 0, given_size);
  }

  const void* tree() const { return reinterpret_cast<const void*>(uintptr_t{new_fdt_}); }

  // A property of /chosen in the new tree; empty when it is missing.
  std::vector<uint8_t> chosen(const char* name) const {
    const int node = fdt_path_offset(tree(), "/chosen");
    if (node < 0) return {};
    int len = 0;
    const void* value = fdt_getprop(tree(), node, name, &len);
    return value ? bytes_of(value, len) : std::vector<uint8_t>{};
  }

  // No pool block and no page range is held.
  void expect_nothing_held() const {
    EXPECT_TRUE(fw.pool_blocks().empty());
    for (const Region& r : fw.memory_map())
      EXPECT_FALSE(r.allocated) << "pages held at 0x" << std::hex << r.start;
  }

  fake::Firmware fw;
  uint32_t new_fdt_ = untouched;
  int32_t saved_level_ = 7;
  uint8_t saved_novamap_ = 0;
};

TEST_F(FdtChosenTest, GeneratedTreeHoldsTheStubsPropertiesAndTheFinalMap) {
  ASSERT_EQ(finalize("console=ttyAMA0 root=/dev/vda", nullptr, 0, 0x4000000, 0x100000),
            EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(), "EFI stub: Exiting boot services...\r\n");
  EXPECT_TRUE(fw.exited_boot_services());

  ASSERT_NE(new_fdt_, untouched);
  EXPECT_EQ(new_fdt_ % EFI_PAGE_SIZE, 0u);
  ASSERT_EQ(fdt_check_header(tree()), 0);
  EXPECT_LT(fdt_totalsize(tree()), 0x1000u) << "packed before the exit";
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  int len = 0;
  const void* cells = fdt_getprop(tree(), 0, "#address-cells", &len);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(bytes_of(cells, len), be32(2));
  cells = fdt_getprop(tree(), 0, "#size-cells", &len);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(bytes_of(cells, len), be32(2));

  const char args[] = "console=ttyAMA0 root=/dev/vda";
  EXPECT_EQ(chosen("bootargs"), bytes_of(args, sizeof args));
  EXPECT_EQ(chosen("quarn,initrd-start"), be64(0x4000000));
  EXPECT_EQ(chosen("quarn,initrd-end"), be64(0x4100000));
  EXPECT_EQ(chosen("quarn,uefi-system-table"), be64(address_of(fw.system_table())));

  // The final map: the last GetMemoryMap's buffer, left allocated with
  // what the firmware's map held at the exit.
  const auto maps = fw.calls(Service::GetMemoryMap);
  ASSERT_FALSE(maps.empty());
  const uint64_t final_map = maps.back().args[1];
  EXPECT_EQ(chosen("quarn,uefi-mmap-start"), be64(final_map));
  EXPECT_EQ(chosen("quarn,uefi-mmap-size"), be32(static_cast<uint32_t>(fw.memory_map().size() * 40)));
  EXPECT_EQ(chosen("quarn,uefi-mmap-desc-size"), be32(40));
  EXPECT_EQ(chosen("quarn,uefi-mmap-desc-ver"), be32(1));
  EXPECT_EQ(fw.pool_blocks().count(final_map), 1u);
  EXPECT_EQ(fw.pool_blocks().size(), 2u) << "the final map and the runtime descriptor buffer";
  const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(uintptr_t{final_map});
  for (size_t i = 0; i < fw.memory_map().size(); ++i) {
    EXPECT_EQ(d[i].PhysicalStart, fw.memory_map()[i].start);
    EXPECT_EQ(d[i].Type, fw.memory_map()[i].type);
  }

  // The 2 MiB stay allocated below 4 GiB for the kernel.
  bool held = false;
  for (const Region& r : fw.memory_map())
    held |= r.allocated && r.start == new_fdt_ && r.pages == 512 && r.type == EfiLoaderData;
  EXPECT_TRUE(held);
}

TEST_F(FdtChosenTest, PlaceholdersAreAllOnesUntilTheMapIsRecorded) {
  // The tree as it stands when the exit reads its map (the second
  // GetMemoryMap), before the callback records the map.
  std::vector<uint8_t> start, size, dsize, dver;
  fw.before(Service::GetMemoryMap, [&](unsigned nth) {
    if (nth != 2) return;
    start = chosen("quarn,uefi-mmap-start");
    size = chosen("quarn,uefi-mmap-size");
    dsize = chosen("quarn,uefi-mmap-desc-size");
    dver = chosen("quarn,uefi-mmap-desc-ver");
  });
  ASSERT_EQ(finalize(nullptr), EFI_SUCCESS);
  EXPECT_EQ(start, be64(~uint64_t{0}));
  EXPECT_EQ(size, be32(0xffffffff));
  EXPECT_EQ(dsize, be32(0xffffffff));
  EXPECT_EQ(dver, be32(0xffffffff));
}

// A given tree: its reserve map is emptied, its other nodes and the other
// properties of its /chosen remain, and properties the stub does not write
// again stay as they were.
TEST_F(FdtChosenTest, GivenTreeKeepsWhatTheStubDoesNotWrite) {
  struct Case {
    const char* cmdline;
    std::vector<uint8_t> bootargs;
  };
  const Case cases[] = {
      {nullptr, {'o', 'l', 'd', ' ', 'a', 'r', 'g', 's', 0}},
      {"", {'o', 'l', 'd', ' ', 'a', 'r', 'g', 's', 0}},
      {"x", {'x', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmdline ? std::string("cmdline \"") + c.cmdline + "\"" : "cmdline NULL");
    fake::Firmware local;  // a fresh firmware for each case
    new_fdt_ = untouched;
    void* given = rich_tree();
    ASSERT_EQ(fdt_num_mem_rsv(given), 3);
    const std::vector<uint8_t> before = bytes_of(given, fdt_totalsize(given));

    // The given size 0 skips the truncation test.
    ASSERT_EQ(finalize(c.cmdline, given, 0), EFI_SUCCESS);
    EXPECT_EQ(local.console_text(), "EFI stub: Exiting boot services...\r\n");
    EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
    EXPECT_EQ(chosen("bootargs"), c.bootargs);
    EXPECT_EQ(chosen("quarn,initrd-start"), be64(0x7000000)) << "no initrd: left as it was";
    EXPECT_TRUE(chosen("quarn,initrd-end").empty());
    EXPECT_EQ(chosen("stdout-path"), bytes_of("/uart", 6));
    EXPECT_EQ(chosen("quarn,uefi-mmap-desc-size"), be32(40));
    const int memory = fdt_path_offset(tree(), "/memory@40000000");
    ASSERT_GE(memory, 0);
    EXPECT_STREQ(static_cast<const char*>(fdt_getprop(tree(), memory, "device_type", nullptr)),
                 "memory");
    EXPECT_EQ(fdt_getprop(tree(), 0, "#address-cells", nullptr), nullptr)
        << "only a generated tree gets cell sizes";
    EXPECT_EQ(bytes_of(given, before.size()), before) << "the given tree is only read";
    EXPECT_EQ(local.pool_blocks().size(), 2u);
  }
}

TEST_F(FdtChosenTest, GivenSizeAtTheTreesTotalsizeIsEnough) {
  void* given = rich_tree();
  ASSERT_EQ(finalize("a", given, fdt_totalsize(given)), EFI_SUCCESS);
  EXPECT_EQ(chosen("bootargs"), bytes_of("a", 2));
}

// Each failure: its messages, its status, *new_fdt, and nothing held but
// what the failure keeps.
TEST_F(FdtChosenTest, Failures) {
  const std::string construct = "EFI stub: ERROR: Unable to construct new device tree.\r\n";
  const std::string exiting = "EFI stub: Exiting boot services...\r\n";
  enum class Given { none, rich, corrupt, truncated, too_large, spinning, tiny, open_reserve_map };
  struct Case {
    const char* what;
    Given given;
    Service service;  // the service that fails, or count for none
    EFI_STATUS service_status;
    unsigned nth;
    unsigned key_changes;
    EFI_STATUS expected;
    std::string console;
    bool new_fdt_written;
  };
  const Case cases[] = {
      {"first map", Given::none, Service::GetMemoryMap, EFI_DEVICE_ERROR, 1, 0, EFI_DEVICE_ERROR,
       "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n", false},
      {"2 MiB pages", Given::none, Service::AllocatePages, EFI_OUT_OF_RESOURCES, 0, 0,
       EFI_LOAD_ERROR,
       exiting + "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n", false},
      {"bad header", Given::corrupt, Service::count, 0, 0, 0, EFI_LOAD_ERROR,
       exiting + "EFI stub: ERROR: Device Tree header not valid!\r\n" + construct, true},
      {"shorter than a header", Given::tiny, Service::count, 0, 0, 0, EFI_LOAD_ERROR,
       exiting + "EFI stub: ERROR: Device Tree header not valid!\r\n" + construct, true},
      {"size one byte short", Given::truncated, Service::count, 0, 0, 0, EFI_LOAD_ERROR,
       exiting + "EFI stub: ERROR: Truncated device tree! foo!\r\n" + construct, true},
      {"does not fit 2 MiB", Given::too_large, Service::count, 0, 0, 0, EFI_LOAD_ERROR,
       exiting + construct, true},
      {"stalls the tag walk", Given::spinning, Service::count, 0, 0, 0, EFI_LOAD_ERROR,
       exiting + construct, true},
      // libfdt's copy would move a negative length for it.
      {"reserve map without its end", Given::open_reserve_map, Service::count, 0, 0, 0,
       EFI_LOAD_ERROR, exiting + construct, true},
      {"exit map", Given::rich, Service::GetMemoryMap, EFI_DEVICE_ERROR, 2, 0, EFI_LOAD_ERROR,
       exiting + "EFI stub: ERROR: Exit boot services failed.\r\n", true},
      {"refill after a stale key", Given::rich, Service::GetMemoryMap, EFI_DEVICE_ERROR, 3, 1,
       EFI_LOAD_ERROR, exiting + "EFI stub: ERROR: Exit boot services failed.\r\n", true},
      {"exit refused", Given::rich, Service::ExitBootServices, EFI_DEVICE_ERROR, 0, 0,
       EFI_LOAD_ERROR, exiting + "EFI stub: ERROR: Exit boot services failed.\r\n", true},
      {"key changes twice", Given::none, Service::count, 0, 0, 2, EFI_LOAD_ERROR,
       exiting + "EFI stub: ERROR: Exit boot services failed.\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Firmware local;
    new_fdt_ = untouched;
    const void* given = nullptr;
    uint32_t given_size = 0;
    EFI_PHYSICAL_ADDRESS big_tree = 0;
    if (c.given != Given::none) {
      void* fdt = local.low_alloc(0x4000);
      EXPECT_EQ(fdt_create_empty_tree(fdt, 0x4000), 0);
      EXPECT_EQ(fdt_add_mem_rsv(fdt, 0x100000, 0x1000), 0);
      const int ch = fdt_add_subnode(fdt, 0, "chosen");
      EXPECT_EQ(fdt_setprop_string(fdt, ch, "stdout-path", "/uart"), 0);
      EXPECT_EQ(fdt_pack(fdt), 0);
      given = fdt;
      switch (c.given) {
        case Given::corrupt:
          static_cast<uint8_t*>(fdt)[0] ^= 0xff;  // magic
          break;
        case Given::tiny:
          given_size = 39;
          break;
        case Given::truncated:
          given_size = fdt_totalsize(fdt) - 1;
          break;
        case Given::too_large: {
          // Pages outside the stub's accounting: taken without a recorded
          // call, and given back after the checks.
          EFI_PHYSICAL_ADDRESS at = 0;
          EXPECT_EQ(local.allocate_pages(AllocateAnyPages, EfiBootServicesData, 0x201, &at), EFI_SUCCESS);
          big_tree = at;
          void* big = reinterpret_cast<void*>(static_cast<uintptr_t>(at));
          EXPECT_EQ(fdt_create_empty_tree(big, 0x201000), 0);
          std::vector<uint8_t> blob(0x200000, 0x11);
          EXPECT_EQ(fdt_setprop(big, 0, "blob", blob.data(), static_cast<int>(blob.size())), 0);
          EXPECT_EQ(fdt_pack(big), 0);
          EXPECT_GT(fdt_totalsize(big), 0x200000u);
          given = big;
          given_size = fdt_totalsize(big);
          break;
        }
        case Given::open_reserve_map: {
          // Header, an empty strings block in front of the structure block
          // (so the copy reorders the blocks), then reserve entries, none of
          // size 0, up to the end of the tree.
          auto* t = static_cast<uint8_t*>(local.low_alloc(96));
          const uint32_t words[] = {0xd00dfeed, 96, 48, 40, 64, 17, 16, 0, 0, 16,
                                    0,          0,  1,  0,  2,  9};
          for (size_t i = 0; i < std::size(words); ++i) {
            const uint32_t be = __builtin_bswap32(words[i]);
            std::memcpy(t + 4 * i, &be, 4);
          }
          for (size_t off = 64; off < 96; off += 8) t[off + 7] = 1;
          EXPECT_EQ(fdt_check_header(t), 0);
          EXPECT_LT(fdt_num_mem_rsv(t), 0);
          given = t;
          break;
        }
        case Given::spinning: {
          // The length of "stdout-path" set to -12: a tag step of 0 bytes.
          const int prop = fdt_first_property_offset(fdt, fdt_path_offset(fdt, "/chosen"));
          const uint32_t minus12 = __builtin_bswap32(static_cast<uint32_t>(-12));
          std::memcpy(static_cast<uint8_t*>(fdt) + fdt_off_dt_struct(fdt) + prop + 4, &minus12, 4);
          break;
        }
        default:
          break;
      }
    }
    if (c.service != Service::count) local.fail(c.service, c.service_status, c.nth);
    local.change_map_key_at_exit(c.key_changes);

    EXPECT_EQ(finalize("root=/dev/vda", given, given_size), c.expected);
    EXPECT_EQ(local.console_text(), c.console);
    EXPECT_FALSE(local.exited_boot_services());
    if (c.new_fdt_written) {
      EXPECT_NE(new_fdt_, untouched);
      // The 2 MiB were freed at the address stored.
      const auto frees = local.calls(Service::FreePages);
      ASSERT_EQ(frees.size(), 1u);
      EXPECT_EQ(frees[0].args, (std::vector<uint64_t>{new_fdt_, 512}));
    } else {
      EXPECT_EQ(new_fdt_, untouched);
    }
    if (big_tree != 0) {
      EXPECT_EQ(local.free_pages(big_tree, 0x201), EFI_SUCCESS);
    }
    for (const Region& r : local.memory_map())
      EXPECT_FALSE(r.allocated) << "pages held at 0x" << std::hex << r.start;
    // A failure after the exit's map was read keeps that map for the
    // caller; every other failure holds no pool.
    const bool keeps_final_map = c.service == Service::ExitBootServices || c.key_changes != 0;
    EXPECT_EQ(local.pool_blocks().size(), keeps_final_map ? 1u : 0u);
  }
}

TEST_F(FdtChosenTest, FirmwareTreeFromTheConfigurationTable) {
  uint32_t size = untouched;
  EXPECT_EQ(device_tree_from_firmware(&size), nullptr);
  EXPECT_EQ(size, untouched);
  EXPECT_EQ(fw.console_text(), "");

  void* fdt = rich_tree();
  const EFI_GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  fw.set_config_tables({{other, nullptr}, {EFI_DTB_TABLE_GUID, fdt}});
  EXPECT_EQ(device_tree_from_firmware(&size), fdt);
  EXPECT_EQ(size, fdt_totalsize(fdt));
  EXPECT_EQ(fw.console_text(), "");

  static_cast<uint8_t*>(fdt)[3] ^= 1;  // magic
  size = untouched;
  EXPECT_EQ(device_tree_from_firmware(&size), nullptr);
  EXPECT_EQ(size, untouched);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");
}

TEST_F(FdtChosenTest, ConfigTableLookUp) {
  const EFI_GUID a = {0xa, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EFI_GUID b = a;
  b.Data4[7] ^= 0x80;  // differs in the last byte only
  int first = 0, second = 0, third = 0;
  EXPECT_EQ(find_config_table(a), nullptr) << "no entries";
  fw.set_config_tables({{b, &first}, {a, &second}, {a, &third}});
  EXPECT_EQ(find_config_table(a), &second);
  EXPECT_EQ(find_config_table(b), &first);
  EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), nullptr);
  fw.set_config_tables({});
  EXPECT_EQ(find_config_table(a), nullptr);
}

}  // namespace
