// Stopping PCI bus masters on the fake firmware's PCI I/O handles: which
// functions lose their drivers, which bridges lose their bus-master bit,
// the failures of each service, and that nothing is touched without
// "efi=disable_early_pci_dma".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exit_boot.h"
#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_pci.h"
#include "pci_quiesce.h"
#include "stub.h"

namespace {

using fake::PciFunction;
using fake::Service;

constexpr char locate_failed[] = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
constexpr char alloc_failed[] = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
constexpr char write_failed[] = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

constexpr UINT16 vga = 0x0300, other_display = 0x0380, network = 0x0200, bridge = 0x0604;

struct Failure {
  Service service;
  EFI_STATUS status;
  unsigned nth;
};

// What one handle looks like afterwards.
struct Outcome {
  unsigned disconnects;
  std::vector<UINT16> command_writes;
  UINT16 command;  // the register's final value
};

struct Case {
  const char* name;
  std::vector<PciFunction> functions;
  std::vector<Failure> failures;
  std::string console;
  std::vector<Outcome> outcomes;  // one per function
  bool walks_handles;             // whether either pass ran
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const Case cases[] = {
    {"no PCI I/O handles", {}, {}, "", {}, false},
    {"first LocateHandle fails",
     {{.bus = 0, .class_word = bridge, .command = 0x0007}},
     {{Service::LocateHandle, EFI_DEVICE_ERROR, 1}},
     locate_failed,
     {{0, {}, 0x0007}},
     false},
    {"first LocateHandle reports success with no buffer",
     {{.bus = 0, .class_word = bridge, .command = 0x0007}},
     {{Service::LocateHandle, EFI_SUCCESS, 1}},
     "",
     {{0, {}, 0x0007}},
     false},
    {"pool allocation fails",
     {{.bus = 1, .class_word = bridge, .command = 0x0007}},
     {{Service::AllocatePool, EFI_OUT_OF_RESOURCES, 1}},
     alloc_failed,
     {{0, {}, 0x0007}},
     false},
    {"second LocateHandle fails",
     {{.bus = 1, .class_word = bridge, .command = 0x0007}},
     {{Service::LocateHandle, EFI_DEVICE_ERROR, 2}},
     locate_failed,
     {{0, {}, 0x0007}},
     false},
    {"devices: bus 0 and VGA stay connected, the rest off bus 0 are disconnected",
     {{.bus = 0, .class_word = network, .command = 0x0007},
      {.bus = 0, .class_word = other_display, .command = 0x0007},
      {.bus = 1, .class_word = vga, .command = 0x0007},
      {.bus = 1, .class_word = other_display, .command = 0x0007},
      {.bus = 2, .device = 3, .function = 1, .class_word = network, .command = 0x0006}},
     {},
     "",
     {{0, {}, 0x0007}, {0, {}, 0x0007}, {0, {}, 0x0007}, {1, {}, 0x0007}, {1, {}, 0x0006}},
     true},
    {"devices whose protocol, location or class word cannot be had are skipped",
     {{.bus = 1, .class_word = network, .no_protocol = true},
      {.bus = 1, .class_word = network, .location_status = EFI_DEVICE_ERROR},
      {.bus = 1, .class_word = network, .class_read_status = EFI_DEVICE_ERROR},
      {.bus = 1, .class_word = network, .disconnect_status = EFI_DEVICE_ERROR},
      {.bus = 1, .class_word = network}},
     {},
     "",
     {{0, {}, 0}, {0, {}, 0}, {0, {}, 0}, {1, {}, 0}, {1, {}, 0}},
     true},
    {"bridges: bus-master bit cleared on every bus, other bits kept",
     {{.bus = 0, .class_word = bridge, .command = 0x0007},
      {.bus = 0, .class_word = bridge, .command = 0x0003},
      {.bus = 1, .class_word = bridge, .command = 0xfffe},
      {.bus = 0, .class_word = network, .command = 0x0007},
      {.bus = 0, .class_word = bridge, .command = 0x0007, .command_read_status = EFI_DEVICE_ERROR},
      {.bus = 0, .class_word = bridge, .command = 0x0007, .location_status = EFI_DEVICE_ERROR},
      {.bus = 0, .class_word = bridge, .command = 0x0007, .no_protocol = true}},
     {},
     "",
     {{0, {0x0003}, 0x0003},
      {0, {}, 0x0003},
      {1, {0xfffa}, 0xfffa},
      {0, {}, 0x0007},
      {0, {}, 0x0007},
      {0, {0x0003}, 0x0003},
      {0, {}, 0x0007}},
     true},
    {"a failed write is reported and the next bridge still cleared",
     {{.bus = 0, .class_word = bridge, .command = 0x0007, .write_status = EFI_DEVICE_ERROR},
      {.bus = 1, .class_word = bridge, .command = 0x0007, .disconnect_status = EFI_DEVICE_ERROR}},
     {},
     write_failed,
     {{0, {0x0003}, 0x0007}, {1, {0x0003}, 0x0003}},
     true},
};

class PciQuiesceTest : public ::testing::TestWithParam<Case> {
 protected:
  fake::Firmware fw;
  fake::Pci pci{fw};
};

TEST_P(PciQuiesceTest, StopsBusMasters) {
  const Case& c = GetParam();
  for (const PciFunction& f : c.functions) pci.add(f);
  for (const Failure& f : c.failures) fw.fail(f.service, f.status, f.nth);

  stop_pci_bus_mastering();

  EXPECT_EQ(fw.console_text(), c.console);
  ASSERT_EQ(pci.handles().size(), c.outcomes.size());
  for (size_t i = 0; i < c.outcomes.size(); ++i) {
    SCOPED_TRACE("handle " + std::to_string(i));
    const auto& h = pci.handles()[i];
    EXPECT_EQ(h.disconnects, c.outcomes[i].disconnects);
    std::vector<UINT16> writes;
    for (const auto& [offset, value] : h.writes) {
      EXPECT_EQ(offset, pci_command_offset);
      writes.push_back(value);
    }
    EXPECT_EQ(writes, c.outcomes[i].command_writes);
    EXPECT_EQ(h.config.command, c.outcomes[i].command);
  }
  EXPECT_EQ(fw.count(Service::HandleProtocol) > 0, c.walks_handles);
  // The handle buffer is given back on every path; with no handles none is taken.
  EXPECT_TRUE(fw.pool_blocks().empty());
  if (c.functions.empty()) {
    EXPECT_EQ(fw.count(Service::AllocatePool), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PciQuiesceTest, ::testing::ValuesIn(cases));

// A firmware whose second LocateHandle claims more handles than the buffer
// it was given holds: only the buffer's handles are walked, none behind it.
TEST(PciQuiesceHostileTest, SecondSizeLargerThanTheBuffer) {
  fake::Firmware fw;
  fake::Pci pci(fw);
  const auto& bridge_handle = pci.add({.bus = 0, .class_word = bridge, .command = 0x0007});
  auto honest = fw.handlers.LocateHandle;
  fw.handlers.LocateHandle = [&](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                                 EFI_HANDLE* buffer) {
    const EFI_STATUS status = honest(type, guid, key, size, buffer);
    if (status == EFI_SUCCESS) *size = 64 * sizeof(EFI_HANDLE);
    return status;
  };

  stop_pci_bus_mastering();

  EXPECT_EQ(fw.count(Service::HandleProtocol), 2u);  // one handle, two passes
  EXPECT_EQ(bridge_handle.config.command, 0x0003);
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.console_text(), "");
}

// The exit from boot services stops the bus masters only when asked.
class PciQuiesceOptionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { saved_ = opt_disable_early_pci_dma; }
  void TearDown() override { opt_disable_early_pci_dma = saved_; }
  uint8_t saved_ = 0;
};

TEST_P(PciQuiesceOptionTest, OnlyWithTheOption) {
  const bool on = GetParam();
  fake::Firmware fw;
  fake::Pci pci(fw);
  const auto& bus1_device = pci.add({.bus = 1, .class_word = network, .command = 0x0007});
  const auto& root_bridge = pci.add({.bus = 0, .class_word = bridge, .command = 0x0007});
  opt_disable_early_pci_dma = on;

  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN map_size = 0, descriptor_size = 0, map_key = 0, buffer_size = 0;
  uint32_t version = 0;
  const memory_map_request request = {&map, &map_size, &descriptor_size, &version, &map_key, &buffer_size};
  fw.forbid(Service::ExitBootServices);
  // The callback's failure ends the exit right after the map is read.
  EXPECT_EQ(exit_boot_with_map(fw.image_handle(), &request, nullptr,
                               [](const memory_map_request*, void*) { return EFI_ABORTED; }),
            EFI_ABORTED);

  EXPECT_EQ(fw.count(Service::LocateHandle), on ? 2u : 0u);
  EXPECT_EQ(bus1_device.disconnects, on ? 1u : 0u);
  EXPECT_EQ(root_bridge.config.command, on ? 0x0003 : 0x0007);
  EXPECT_EQ(fw.console_text(), "");
  // The bus masters are stopped before the map that the exit uses is read.
  if (on) {
    const auto& calls = fw.calls();
    size_t last_disconnect = 0, first_map = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].service == Service::DisconnectController) last_disconnect = i;
      if (calls[i].service == Service::GetMemoryMap && first_map == calls.size()) first_map = i;
    }
    EXPECT_LT(last_disconnect, first_map);
  }
}

INSTANTIATE_TEST_SUITE_P(OffAndOn, PciQuiesceOptionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("On") : std::string("Off"); });

}  // namespace
