// The whole UEFI road against the fake firmware and processor: every
// service the boot sequence calls failing in turn, with the message, the
// status and the clean-up that failure calls for; the device tree's
// sources; the properties tables; and the hand-over with its registers.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boot_sequence.h"
#include "config_table.h"
#include "cpu_state.h"
#include "fake_firmware/fake_cpu.h"
#include "fake_firmware/fake_files.h"
#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_initrd.h"
#include "fake_firmware/fake_graphics.h"
#include "fake_firmware/fake_variables.h"
#include "graphics.h"
#include "memory.h"
#include "memreserve.h"
#include "properties_tables.h"
#include "runtime_map.h"
#include "secure_boot.h"
#include "stub.h"

namespace {

using fake::GopMode;
using fake::Region;
using fake::Service;

constexpr char report[] = "EFI stub: Entering in SVC mode with MMU enabled\r\n";
constexpr char booting[] = "EFI stub: Booting Quarn Kernel...\r\n";
constexpr char empty_dtb[] = "EFI stub: Generating empty DTB\r\n";
constexpr char exiting[] = "EFI stub: Exiting boot services...\r\n";
constexpr char finalize_failed[] = "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n";
constexpr char initrd_loaded[] = "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\r\n";
constexpr char initrd_failed[] = "EFI stub: ERROR: Failed to load initrd!\r\n";

// What one run of the entry ended in.
struct Outcome {
  std::optional<fake::Handover> handover;
  EFI_STATUS status = EFI_SUCCESS;  // when it returned
};

// One boot through the entry on a fresh fake firmware: load options, no
// graphics output handle, no initrd device path (a test can make it
// present), the stub's globals at their defaults.
class Boot {
 public:
  explicit Boot(const std::u16string& load_options = u"console=ttyAMA0 root=/dev/vda") {
    reset_stub_globals();
    fw.set_load_options(load_options);
    fw.handlers.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN*, EFI_HANDLE*) {
      return EFI_NOT_FOUND;
    };
  }
  ~Boot() { reset_stub_globals(); }

  static void reset_stub_globals() {
    opt_noinitrd = opt_novamap = opt_disable_early_pci_dma = 0;
    runtime_data_nx_flag = 0;
    graphics_mode_request = {};
    stub_log_level = 7;
  }

  Outcome run() {
    baseline_pool_ = fw.pool_blocks();
    baseline_pages_ = fw.allocated_pages();
    Outcome outcome;
    try {
      outcome.status = uefi_image_entry(fw.image_handle(), fw.system_table());
    } catch (const fake::Handover& handover) {
      outcome.handover = handover;
    }
    return outcome;
  }

  // After a fatal failure the entry holds nothing: every pool block it took
  // is freed or installed as a table, and no page it took is still
  // allocated.  `kept_pool` blocks may stay (the exit keeps its final map
  // once ExitBootServices has been called).
  void expect_nothing_held(size_t kept_pool = 0) const {
    std::set<uint64_t> tables;
    const EFI_SYSTEM_TABLE* st = firmware_system_table;
    for (size_t i = 0; i < st->NumberOfTableEntries; ++i)
      tables.insert(reinterpret_cast<uintptr_t>(st->ConfigurationTable[i].VendorTable));
    size_t held = 0;
    for (const auto& [address, block] : fw.pool_blocks())
      if (!baseline_pool_.count(address) && !tables.count(address)) ++held;
    EXPECT_EQ(held, kept_pool) << "pool blocks still held";
    EXPECT_EQ(fw.allocated_pages(), baseline_pages_) << "pages still allocated";
    EXPECT_EQ(fw.config_table(framebuffer_info_table_guid), nullptr);
  }

  // A device tree in pages of the fake's memory (below 4 GiB), taken before
  // the run and so outside what the leak check counts.
  void* firmware_tree(uint32_t capacity) {
    EFI_PHYSICAL_ADDRESS address = 0;
    EXPECT_EQ(fw.allocate_pages(AllocateAnyPages, EfiBootServicesData, pages_of_size(capacity), &address),
              EFI_SUCCESS);
    void* tree = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    EXPECT_EQ(fdt_create_empty_tree(tree, capacity), 0);
    return tree;
  }

  fake::Firmware fw;
  // No Secure Boot variables: the firmware has Secure Boot off.
  fake::Variables vars{fw};
  fake::Initrd initrd{fw, false};

 private:
  std::map<uint64_t, fake::Firmware::PoolBlock> baseline_pool_;
  std::set<uint64_t> baseline_pages_;
};

class BootSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_level_ = stub_log_level; }
  void TearDown() override { stub_log_level = saved_level_; }

 private:
  int32_t saved_level_ = 7;
};

std::string chosen_string(const void* tree, const char* name) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return "(no chosen)";
  int length = 0;
  const void* value = fdt_getprop(tree, chosen, name, &length);
  if (value == nullptr) return "(none)";
  return std::string(static_cast<const char*>(value), length);
}

const void* tree_at(uint32_t address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

TEST_F(BootSequenceTest, HandsOverWithTheKernelAddressAndTheNewTree) {
  Boot b;
  const Outcome outcome = b.run();
  ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
  EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + exiting);
  EXPECT_TRUE(b.fw.exited_boot_services());

  // r0: the kernel's load address, 0x8000 above a 2 MiB boundary; the
  // 32 MiB reserve starts 0x3000 above that boundary and stays allocated.
  const fake::Handover& h = *outcome.handover;
  EXPECT_EQ(h.kernel_addr % 0x200000, kernel_ram_offset);
  const uint64_t reserve = h.kernel_addr - kernel_ram_offset + kernel_reserve_offset;
  bool reserve_held = false;
  for (const Region& r : b.fw.memory_map())
    reserve_held |= r.allocated && r.start == reserve && r.end() == reserve + kernel_reserve_size;
  EXPECT_TRUE(reserve_held);

  // r1, r2: the new tree and its packed size, with /chosen filled.
  const void* tree = tree_at(h.fdt);
  ASSERT_EQ(fdt_check_header(tree), 0);
  EXPECT_EQ(h.fdt_size, fdt_totalsize(tree));
  EXPECT_EQ(chosen_string(tree, "bootargs"), std::string("console=ttyAMA0 root=/dev/vda", 30));
  EXPECT_EQ(chosen_string(tree, "quarn,initrd-start"), "(none)");

  // The processor state record holds both states; an empty memory
  // reservation record is installed.
  const auto* state = static_cast<const cpu_state_record*>(b.fw.config_table(cpu_state_table_guid));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->entry_cpsr, fake::cpsr_svc);
  EXPECT_EQ(state->entry_sctlr, fake::cpu.sctlr);
  EXPECT_EQ(state->exit_cpsr, fake::cpsr_svc);
  EXPECT_EQ(state->exit_sctlr, fake::cpu.sctlr);
  const auto* memreserve = static_cast<const uint8_t*>(b.fw.config_table(memreserve_config_table_guid));
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(memreserve, memreserve + 16), std::vector<uint8_t>(16, 0));
  const fake::Firmware::PoolBlock block = b.fw.pool_blocks().at(reinterpret_cast<uintptr_t>(memreserve));
  EXPECT_EQ(block.size, 16u);
  EXPECT_EQ(block.type, EfiLoaderData);
  EXPECT_EQ(b.fw.count(Service::SetVirtualAddressMap), 1u);
}

TEST_F(BootSequenceTest, EntryModesReachTheRecordThroughTheRegisterSeam) {
  struct Case {
    uint32_t cpsr, sctlr, hsctlr;
    const char* report;
    uint32_t recorded;
  };
  const Case cases[] = {
      {fake::cpsr_hyp, 0x00c5187d, 0x30c50838, "EFI stub: Entering in HYP mode with MMU disabled\r\n", 0x30c50838},
      {fake::cpsr_hyp, 0x00c50078, 0x30c5183d, "EFI stub: Entering in HYP mode with MMU enabled\r\n", 0x30c5183d},
      {fake::cpsr_svc, 0x00c50078, 0x30c50838, "EFI stub: Entering in SVC mode with MMU disabled\r\n", 0x00c50078},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Boot b;
    fake::cpu.cpsr = c.cpsr;
    fake::cpu.sctlr = c.sctlr;
    fake::cpu.hsctlr = c.hsctlr;
    const Outcome outcome = b.run();
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.console_text(), std::string(c.report) + booting + empty_dtb + exiting);
    const auto* state = static_cast<const cpu_state_record*>(b.fw.config_table(cpu_state_table_guid));
    EXPECT_EQ(state->entry_sctlr, c.recorded);
    EXPECT_EQ(state->exit_cpsr, c.cpsr);
    EXPECT_EQ(state->exit_sctlr, c.recorded);
  }
}

TEST_F(BootSequenceTest, FrameBufferTableLife) {
  // The size probe finds the graphics output handles; the table is filled
  // and kept when the set-up succeeds, and removed with its record, without
  // a message, when it fails or when a later fatal step fails.
  struct Case {
    const char* name;
    GopMode mode;
    bool placement_fails;
    bool table_kept;
  };
  const Case cases[] = {
      {"a usable output", fake::rgb(1024, 768), false, true},
      {"only a BltOnly mode", fake::blt_only(1024, 768), false, false},
      {"placement fails after the set-up", fake::rgb(1024, 768), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot b;
    fake::Graphics gfx(b.fw);
    gfx.add({.modes = {c.mode}});
    if (c.placement_fails) b.fw.fail(Service::AllocatePages, EFI_NOT_FOUND, 1);
    const Outcome outcome = b.run();
    const auto probes = b.fw.calls(Service::LocateHandle);
    ASSERT_EQ(probes.size(), 2u);
    const auto& probe = probes[0].args;
    EXPECT_EQ(probe[0], uint64_t{ByProtocol});
    EXPECT_EQ(probe[2], 0u);  // no search key
    EXPECT_EQ(probe[4], 0u);  // no buffer
    if (c.placement_fails) {
      EXPECT_FALSE(outcome.handover.has_value());
      EXPECT_EQ(gfx.outputs()[0].queries.size(), 0u);
      size_t removals = 0;
      for (const auto& call : b.fw.calls(Service::InstallConfigurationTable)) removals += call.args[1] == 0;
      EXPECT_EQ(removals, 1u);  // the filled table, taken out again
      b.expect_nothing_held();
      continue;
    }
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + exiting);
    const auto* record = static_cast<const framebuffer_info_record*>(b.fw.config_table(framebuffer_info_table_guid));
    size_t runtime_blocks = 0;
    for (const auto& [address, block] : b.fw.pool_blocks()) runtime_blocks += block.type == EfiRuntimeServicesData;
    if (!c.table_kept) {
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(runtime_blocks, 0u);
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(runtime_blocks, 1u);
    EXPECT_EQ(record->bytes[0x12] | record->bytes[0x13] << 8, 1024);
  }
}

TEST_F(BootSequenceTest, QuietKeepsTheProcessorReportOnly) {
  // The options are parsed after the report; "Booting" and every other
  // message that is not an error fall below the level.
  Boot b(u"quiet");
  const Outcome outcome = b.run();
  ASSERT_TRUE(outcome.handover.has_value());
  EXPECT_EQ(b.fw.console_text(), report);
}

TEST_F(BootSequenceTest, EmptyLoadOptionsBootWithoutBootargs) {
  Boot b(u"");
  const Outcome outcome = b.run();
  ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
  EXPECT_EQ(chosen_string(tree_at(outcome.handover->fdt), "bootargs"), "(none)");
  // The command line's pool block holds the empty string, size 1.
  EXPECT_EQ(b.fw.calls(Service::AllocatePool)[1].args[1], 1u);
}

TEST_F(BootSequenceTest, ASystemTableWithAnotherSignatureIsRefusedSilently) {
  Boot b;
  b.fw.system_table()->Hdr.Signature ^= 1;
  const Outcome outcome = b.run();
  EXPECT_FALSE(outcome.handover.has_value());
  EXPECT_EQ(outcome.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(b.fw.console_text(), "");
  EXPECT_TRUE(b.fw.calls().empty());
  EXPECT_EQ(b.fw.config_table_count(), 0u);
}

TEST_F(BootSequenceTest, AProcessorWithoutLpaeIsRefused) {
  Boot b;
  fake::cpu.id_mmfr0 = 0x10201104;
  const Outcome outcome = b.run();
  EXPECT_FALSE(outcome.handover.has_value());
  EXPECT_EQ(outcome.status, EFI_UNSUPPORTED);
  EXPECT_EQ(b.fw.console_text(),
            std::string(report) + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
  EXPECT_EQ(b.fw.config_table_count(), 0u);
  EXPECT_EQ(b.fw.count(Service::HandleProtocol), 0u);
  b.expect_nothing_held();
}

// Every fallible service the sequence calls, failing in turn (the call
// chosen by what it asks for where that tells it apart, else the nth call
// of it in a plain boot): the failing routine's message where it prints
// one, then the entry's own; the status; and nothing held afterwards.  The
// non-fatal steps only report and the boot reaches the hand-over.
TEST_F(BootSequenceTest, EachServiceFailingInTurn) {
  using Picks = std::function<bool(const fake::Call&)>;
  const auto nth = [](unsigned n) -> Picks { return [n](const fake::Call& call) { return call.nth == n; }; };
  const auto installs = [](const EFI_GUID& guid) -> Picks {
    return [&guid](const fake::Call& call) {
      return std::memcmp(reinterpret_cast<const void*>(call.args[0]), &guid, sizeof guid) == 0;
    };
  };
  const auto allocates = [](EFI_ALLOCATE_TYPE type) -> Picks {
    return [type](const fake::Call& call) { return call.args[0] == type; };
  };
  struct Case {
    const char* step;
    Service service;
    Picks picks;
    EFI_STATUS returned;  // EFI_SUCCESS: the hand-over is reached
    std::string messages;  // after the report
    size_t kept_pool = 0;
  };
  const EFI_STATUS injected = EFI_DEVICE_ERROR;
  const std::string relocate = std::string(booting) + "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n"
                               "EFI stub: ERROR: Failed to relocate kernel\r\n";
  const std::string no_exit = std::string(booting) + empty_dtb + exiting + "EFI stub: ERROR: Exit boot services failed.\r\n" +
                              finalize_failed;
  const Case cases[] = {
      {"processor record", Service::AllocatePool, nth(1), injected, "EFI stub: ERROR: allocate_pool() failed\r\n"},
      {"processor table", Service::InstallConfigurationTable, installs(cpu_state_table_guid), injected,
       "EFI stub: ERROR: install_configuration_table() failed\r\n"},
      {"loaded image", Service::HandleProtocol, nth(1), injected, "EFI stub: ERROR: Failed to get loaded image protocol\r\n"},
      // Whatever the pool says, a missing command line is out of resources.
      {"command line", Service::AllocatePool, nth(2), EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
      {"options", Service::AllocatePool, nth(3), injected, "EFI stub: ERROR: Failed to parse options\r\n"},
      {"graphics probe", Service::LocateHandle, nth(1), EFI_SUCCESS, std::string(booting) + empty_dtb + exiting},
      {"initrd device path", Service::LocateDevicePath, nth(1), EFI_SUCCESS,
       std::string(booting) + empty_dtb + initrd_failed + exiting},
      {"placement map pool", Service::AllocatePool, nth(4), injected, relocate},
      {"placement map", Service::GetMemoryMap, nth(1), injected, relocate},
      {"placement pages", Service::AllocatePages, allocates(AllocateAddress), EFI_NOT_FOUND, relocate},
      {"memreserve pool", Service::AllocatePool, nth(5), EFI_SUCCESS,
       std::string(booting) + empty_dtb + "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n" + exiting},
      {"memreserve table", Service::InstallConfigurationTable, installs(memreserve_config_table_guid), EFI_SUCCESS,
       std::string(booting) + empty_dtb + "EFI stub: ERROR: Failed to install memreserve config table!\r\n" + exiting},
      {"exit's first map pool", Service::AllocatePool, nth(6), injected,
       std::string(booting) + empty_dtb + "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n" + finalize_failed},
      {"exit's first map", Service::GetMemoryMap, nth(2), injected,
       std::string(booting) + empty_dtb + "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n" + finalize_failed},
      {"new tree pages", Service::AllocatePages, allocates(AllocateMaxAddress), EFI_LOAD_ERROR,
       std::string(booting) + empty_dtb + exiting + "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n" +
           finalize_failed},
      {"final map pool", Service::AllocatePool, nth(7), EFI_LOAD_ERROR, no_exit},
      {"final map", Service::GetMemoryMap, nth(3), EFI_LOAD_ERROR, no_exit},
      // The final map stays with the firmware's refusal, as the exit keeps it.
      {"ExitBootServices", Service::ExitBootServices, nth(1), EFI_LOAD_ERROR, no_exit, 1},
      {"SetVirtualAddressMap", Service::SetVirtualAddressMap, nth(1), EFI_SUCCESS, std::string(booting) + empty_dtb + exiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Boot b;
    b.fw.fail_if(c.service, c.picks, injected);
    const Outcome outcome = b.run();
    const bool booted = c.returned == EFI_SUCCESS;
    EXPECT_EQ(outcome.handover.has_value(), booted);
    EXPECT_EQ(b.fw.console_text(), report + c.messages);
    if (booted) continue;
    EXPECT_EQ(outcome.status, c.returned);
    EXPECT_FALSE(b.fw.exited_boot_services());
    b.expect_nothing_held(c.kept_pool);
  }
}

// The decoder's only bound is the size word, so a kernel must fit between
// its load address and the reserve's end (0x2000000 - 0x5000 bytes): one
// byte more is refused before the exit, with the reserve given back and
// the image returning to the firmware.
TEST_F(BootSequenceTest, AKernelBiggerThanItsReserveIsRefused) {
  constexpr uint32_t room = kernel_reserve_size + kernel_reserve_offset - kernel_ram_offset;
  static_assert(room == 33533952);
  struct Case {
    uint32_t kernel_size;
    bool boots;
  };
  for (const Case& c : {Case{room, true}, Case{room + 1, false}, Case{64u << 20, false}, Case{0xffffffffu, false}}) {
    SCOPED_TRACE(c.kernel_size);
    Boot b;
    fake::Graphics gfx(b.fw);
    gfx.add({.modes = {fake::rgb(1024, 768)}});
    fake::cpu.kernel_size = c.kernel_size;
    const Outcome outcome = b.run();
    EXPECT_EQ(outcome.handover.has_value(), c.boots) << b.fw.console_text();
    if (c.boots) continue;
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + "EFI stub: ERROR: Kernel of " +
                                       std::to_string(c.kernel_size) + " bytes does not fit in its " +
                                       std::to_string(room) + "-byte reserve\r\n" +
                                       "EFI stub: ERROR: Failed to relocate kernel\r\n");
    EXPECT_FALSE(b.fw.exited_boot_services());
    EXPECT_EQ(b.fw.count(Service::LocateProtocol), 0u) << "went on past the placement";
    b.expect_nothing_held();
  }
}

TEST_F(BootSequenceTest, MapKeyChangingAtTheExit) {
  {
    SCOPED_TRACE("once: the refreshed map is used");
    Boot b;
    b.fw.change_map_key_at_exit(1);
    const Outcome outcome = b.run();
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.count(Service::ExitBootServices), 2u);
  }
  {
    // The second refusal is final: the clean-up still prints and frees,
    // with boot services called once more after ExitBootServices.
    SCOPED_TRACE("twice: the boot fails");
    Boot b;
    b.fw.change_map_key_at_exit(2);
    const Outcome outcome = b.run();
    EXPECT_FALSE(outcome.handover.has_value());
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + exiting +
                                       "EFI stub: ERROR: Exit boot services failed.\r\n" + finalize_failed);
    b.expect_nothing_held(1);
  }
}

TEST_F(BootSequenceTest, DeviceTreeFromTheFirmwareTable) {
  {
    SCOPED_TRACE("a valid tree is copied");
    Boot b;
    void* tree = b.firmware_tree(0x4000);
    ASSERT_GE(fdt_add_subnode(tree, 0, "from-firmware"), 0);
    b.fw.add_config_table(EFI_DTB_TABLE_GUID, tree);
    const Outcome outcome = b.run();
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.console_text(),
              std::string(report) + booting + "EFI stub: Using DTB from configuration table\r\n" + exiting);
    EXPECT_GE(fdt_path_offset(tree_at(outcome.handover->fdt), "/from-firmware"), 0);
  }
  {
    SCOPED_TRACE("a corrupt tree is ignored");
    Boot b;
    auto* tree = static_cast<uint8_t*>(b.firmware_tree(0x4000));
    tree[0] ^= 0xff;
    b.fw.add_config_table(EFI_DTB_TABLE_GUID, tree);
    const Outcome outcome = b.run();
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.console_text(),
              std::string(report) + booting + "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n" +
                  empty_dtb + exiting);
  }
  {
    // Larger than the new 2 MiB buffer: the copy fails and the boot ends,
    // the firmware's tree left alone and everything the entry took freed.
    SCOPED_TRACE("a tree too large");
    Boot b;
    const uint32_t capacity = 0x300000;
    void* tree = b.firmware_tree(capacity);
    std::vector<uint8_t> filler(0x280000, 0x5a);
    ASSERT_EQ(fdt_setprop(tree, 0, "filler", filler.data(), static_cast<int>(filler.size())), 0);
    b.fw.add_config_table(EFI_DTB_TABLE_GUID, tree);
    const Outcome outcome = b.run();
    EXPECT_FALSE(outcome.handover.has_value());
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + "EFI stub: Using DTB from configuration table\r\n" +
                                       exiting + "EFI stub: ERROR: Unable to construct new device tree.\r\n" +
                                       finalize_failed);
    b.expect_nothing_held();
    EXPECT_EQ(fdt_check_header(tree), 0);
  }
}

TEST_F(BootSequenceTest, PropertiesTablesSetTheRuntimeFlags) {
  struct Case {
    const char* name;
    std::optional<uint64_t> memory_protection;  // EFI_PROPERTIES_TABLE
    std::optional<uint32_t> rt_supported;       // EFI_RT_PROPERTIES_TABLE
    uint8_t novamap_before;
    uint8_t nx_flag, novamap;
  };
  const Case cases[] = {
      {"no tables", std::nullopt, std::nullopt, 0, 0, 0},
      {"non-executable runtime data", 0x1, std::nullopt, 0, 1, 0},
      {"other protection bits only", 0xfffffffffffffffe, std::nullopt, 0, 0, 0},
      {"no SetVirtualAddressMap", std::nullopt, 0x3f7f, 0, 0, 1},
      {"every runtime service", std::nullopt, 0x3fff, 0, 0, 0},
      // A "novamap" from the command line stays.
      {"efi=novamap and the service offered", std::nullopt, 0x80, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot b;
    auto* properties = b.fw.low_new<EFI_PROPERTIES_TABLE>();
    auto* rt_properties = b.fw.low_new<EFI_RT_PROPERTIES_TABLE>();
    if (c.memory_protection) {
      *properties = {0x10000, sizeof *properties, *c.memory_protection};
      b.fw.add_config_table(EFI_PROPERTIES_TABLE_GUID, properties);
    }
    if (c.rt_supported) {
      *rt_properties = {1, sizeof *rt_properties, *c.rt_supported};
      b.fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, rt_properties);
    }
    runtime_data_nx_flag = 1 - c.nx_flag;  // assigned either way
    opt_novamap = c.novamap_before;
    read_properties_tables();
    EXPECT_EQ(runtime_data_nx_flag, c.nx_flag);
    EXPECT_EQ(opt_novamap, c.novamap);
    EXPECT_EQ(b.fw.console_text(), "");
  }
}

// The flags reach the runtime map: a runtime region gets a window address,
// keeps its own with the properties table's flag, and no map is set at all
// when the runtime properties table lacks SetVirtualAddressMap.
TEST_F(BootSequenceTest, PropertiesTablesReachTheVirtualAddressMap) {
  struct Case {
    const char* name;
    bool nx_table;
    bool rt_without_vamap;
    uint64_t virtual_start;
    unsigned set_map_calls;
  };
  const uint64_t runtime_start = 0xbfe00000;
  const Case cases[] = {
      {"window", false, false, 0x20000000, 1},
      {"identity", true, false, runtime_start, 1},
      {"no virtual map", false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot b;
    b.fw.add_region({EfiRuntimeServicesData, runtime_start, 16, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME});
    auto* properties = b.fw.low_new<EFI_PROPERTIES_TABLE>();
    *properties = {0x10000, sizeof *properties, 1};
    auto* rt_properties = b.fw.low_new<EFI_RT_PROPERTIES_TABLE>();
    *rt_properties = {1, sizeof *rt_properties, 0x3f7f};
    if (c.nx_table) b.fw.add_config_table(EFI_PROPERTIES_TABLE_GUID, properties);
    if (c.rt_without_vamap) b.fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, rt_properties);
    const Outcome outcome = b.run();
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.count(Service::SetVirtualAddressMap), c.set_map_calls);
    if (c.set_map_calls == 0) continue;
    ASSERT_EQ(b.fw.virtual_map().size(), 1u);
    EXPECT_EQ(b.fw.virtual_map()[0].PhysicalStart, runtime_start);
    EXPECT_EQ(b.fw.virtual_map()[0].VirtualStart, c.virtual_start);
  }
}

uint64_t chosen_u64(const void* tree, const char* name) {
  const std::string value = chosen_string(tree, name);
  EXPECT_EQ(value.size(), 8u) << name;
  uint64_t v = 0;
  for (unsigned char byte : value) v = v << 8 | byte;
  return v;
}

std::vector<uint8_t> initrd_content(size_t bytes) {
  std::vector<uint8_t> content(bytes);
  for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<uint8_t>(i ^ (i >> 9));
  return content;
}

bool page_allocated(const fake::Firmware& fw, uint64_t address) {
  for (const Region& r : fw.memory_map())
    if (r.allocated && r.start <= address && address < r.end()) return true;
  return false;
}

TEST_F(BootSequenceTest, TheInitrdReachesChosen) {
  Boot b;
  b.initrd.present = true;
  b.initrd.content = initrd_content(5000);
  const Outcome outcome = b.run();
  ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
  EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + initrd_loaded + exiting);

  ASSERT_EQ(b.initrd.loads().size(), 2u);
  const auto start = reinterpret_cast<uintptr_t>(b.initrd.loads()[1].buffer);
  const void* tree = tree_at(outcome.handover->fdt);
  EXPECT_EQ(chosen_u64(tree, "quarn,initrd-start"), start);
  EXPECT_EQ(chosen_u64(tree, "quarn,initrd-end"), start + 5000);
  // The pages stay for the kernel, below the limit the kernel's place sets.
  EXPECT_TRUE(page_allocated(b.fw, start) && page_allocated(b.fw, start + EFI_PAGE_SIZE));
  EXPECT_LE(start + 2 * EFI_PAGE_SIZE - 1, initrd_hard_limit(outcome.handover->kernel_addr));
  const auto* bytes = reinterpret_cast<const uint8_t*>(start);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5000), b.initrd.content);
}

// A failing load is reported and the boot goes on without an initrd, its
// pages given back.
TEST_F(BootSequenceTest, AFailingInitrdLoadBootsWithoutIt) {
  struct Case {
    const char* name;
    EFI_STATUS load_status;
    EFI_STATUS fail_pages;  // of the initrd's allocation, the second
  };
  const Case cases[] = {
      {"loading call fails", EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"no pages below the limit", EFI_SUCCESS, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot b;
    b.initrd.present = true;
    b.initrd.content = initrd_content(5000);
    b.initrd.load_status = c.load_status;
    if (c.fail_pages != EFI_SUCCESS) b.fw.fail(Service::AllocatePages, c.fail_pages, 2);
    const Outcome outcome = b.run();
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + initrd_failed + exiting);
    const void* tree = tree_at(outcome.handover->fdt);
    EXPECT_EQ(chosen_string(tree, "quarn,initrd-start"), "(none)");
    EXPECT_EQ(chosen_string(tree, "quarn,initrd-end"), "(none)");
    for (const fake::Initrd::Load& load : b.initrd.loads()) {
      if (load.buffer == nullptr) continue;
      EXPECT_FALSE(page_allocated(b.fw, reinterpret_cast<uintptr_t>(load.buffer))) << "initrd pages kept";
    }
  }
}

TEST_F(BootSequenceTest, TheInitrdIsFreedWhenALaterStepFails) {
  // The provider loads fewer bytes than it announced: the pages go back
  // with the size they were taken for, both of them.
  Boot b;
  b.initrd.present = true;
  b.initrd.content = initrd_content(5000);
  b.initrd.loaded_size = 100;
  b.fw.fail(Service::ExitBootServices, EFI_INVALID_PARAMETER);
  const Outcome outcome = b.run();
  EXPECT_FALSE(outcome.handover.has_value());
  EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + initrd_loaded + exiting +
                                     "EFI stub: ERROR: Exit boot services failed.\r\n" + finalize_failed);
  b.expect_nothing_held(1);
}

TEST_F(BootSequenceTest, NoinitrdAndTheInitrdLimit) {
  Boot b(u"noinitrd");
  b.initrd.present = true;
  b.initrd.content = initrd_content(5000);
  b.fw.forbid(Service::LocateDevicePath);
  const Outcome outcome = b.run();
  ASSERT_TRUE(outcome.handover.has_value());
  EXPECT_EQ(opt_noinitrd, 1u);
  EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + empty_dtb + exiting);
  EXPECT_EQ(chosen_string(tree_at(outcome.handover->fdt), "quarn,initrd-start"), "(none)");
  EXPECT_EQ(chosen_string(tree_at(outcome.handover->fdt), "quarn,initrd-end"), "(none)");

  // The highest address an initrd may reach: the load address rounded down
  // to 4 MiB, plus 512 MiB, held at the top of the 32-bit space.
  EXPECT_EQ(initrd_hard_limit(0x40208000), 0x60000000u);
  EXPECT_EQ(initrd_hard_limit(0xdfc08000), 0xffc00000u);
  EXPECT_EQ(initrd_hard_limit(0xe0008000), 0xffffffffu);  // 0x100000000
  EXPECT_EQ(initrd_hard_limit(0xf0008000), 0xffffffffu);  // would wrap to 0x10000000
}

// "dtb=" under each Secure Boot state: a tree read from the file reaches
// the finalisation, with /chosen filled; with Secure Boot on or unknown no
// file is opened and the firmware's tree is used; a file that cannot be
// read, or a finalisation that fails after the file was read, ends the
// boot with everything released, each page once.
TEST_F(BootSequenceTest, DeviceTreeFromADtbFile) {
  const std::string from_file = "EFI stub: Using DTB from command line\r\n";
  const std::string from_table = "EFI stub: Using DTB from configuration table\r\n";
  const std::string ignoring = "EFI stub: ERROR: Ignoring DTB from command line.\r\n";
  struct Case {
    const char* name;
    std::u16string options;
    std::vector<uint8_t> secure_boot;  // empty: no "SecureBoot" variable
    const char* model;                 // the handed-over tree's /model; nullptr: the boot fails
    std::string console;
    std::vector<std::u16string> opened;
    bool exit_fails = false;              // ExitBootServices refuses
    EFI_STATUS status = EFI_NOT_FOUND;    // when the boot fails
  };
  const Case cases[] = {
      {"Secure Boot off", u"console=ttyAMA0 dtb=\\dtbs\\board.dtb", {}, "file", from_file, {u"dtbs\\board.dtb"}},
      {"Secure Boot on", u"console=ttyAMA0 dtb=\\dtbs\\board.dtb", {1}, "firmware",
       "EFI stub: UEFI Secure Boot is enabled.\r\n" + ignoring + from_table, {}},
      // Found by the 8-bit search too, inside a longer word.
      {"Secure Boot unknown", u"xdtb=board.dtb", {1, 1}, "firmware",
       "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n" + ignoring + from_table, {}},
      {"a missing file", u"dtb=dtbs/missing.dtb", {}, nullptr,
       "EFI stub: ERROR: Failed to open file: dtbs\\missing.dtb\r\n"
       "EFI stub: ERROR: Failed to load device tree!\r\n",
       {u"dtbs\\missing.dtb"}},
      {"the exit fails after the file was read", u"dtb=\\dtbs\\board.dtb", {}, nullptr,
       from_file + exiting + "EFI stub: ERROR: Exit boot services failed.\r\n" + finalize_failed,
       {u"dtbs\\board.dtb"}, true, EFI_LOAD_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot b(c.options);
    if (!c.secure_boot.empty()) {
      b.vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot);
      b.vars.set(u"SetupMode", EFI_GLOBAL_VARIABLE, {0});
    }
    void* firmware = b.firmware_tree(0x1000);
    ASSERT_EQ(fdt_setprop_string(firmware, 0, "model", "firmware"), 0);
    b.fw.add_config_table(EFI_DTB_TABLE_GUID, firmware);
    std::vector<uint8_t> file(0x1000);
    ASSERT_EQ(fdt_create_empty_tree(file.data(), static_cast<int>(file.size())), 0);
    ASSERT_EQ(fdt_setprop_string(file.data(), 0, "model", "file"), 0);
    ASSERT_EQ(fdt_pack(file.data()), 0);
    file.resize(fdt_totalsize(file.data()));
    fake::Files files(b.fw);
    files.add(u"dtbs\\board.dtb", {.data = file});

    if (c.exit_fails) b.fw.fail(Service::ExitBootServices, EFI_DEVICE_ERROR, 1);
    const Outcome outcome = b.run();
    EXPECT_EQ(files.opened(), c.opened);
    EXPECT_EQ(files.open_handles(), 0u);
    if (c.model == nullptr) {
      EXPECT_FALSE(outcome.handover.has_value());
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + c.console);
      // The exit keeps the final map it was refused with.
      b.expect_nothing_held(c.exit_fails ? 1 : 0);
      std::set<uint64_t> freed;
      for (const auto& call : b.fw.calls(Service::FreePages))
        EXPECT_TRUE(freed.insert(call.args[0]).second) << "pages at 0x" << std::hex << call.args[0] << " freed twice";
      continue;
    }
    ASSERT_TRUE(outcome.handover.has_value()) << b.fw.console_text();
    EXPECT_EQ(b.fw.console_text(), std::string(report) + booting + c.console + exiting);
    const void* tree = tree_at(outcome.handover->fdt);
    const char* model = static_cast<const char*>(fdt_getprop(tree, 0, "model", nullptr));
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(chosen_string(tree, "bootargs"), fake::utf16_to_utf8(c.options) + std::string(1, 0));
  }
}

}  // namespace
