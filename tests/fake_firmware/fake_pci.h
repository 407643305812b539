// PCI I/O handles for the fake firmware: functions and bridges, each with a
// location, a class word and a command register, reached through their own
// EFI_PCI_IO_PROTOCOL.
//
//   fake::Firmware fw;
//   fake::Pci pci(fw);
//   auto& bridge = pci.add({.bus = 0, .class_word = 0x0604, .command = 0x0007});
//   bridge.write_status = EFI_DEVICE_ERROR;   // its Pci.Write fails
//   ... run the code under test ...
//   EXPECT_EQ(bridge.writes, ...);  EXPECT_EQ(bridge.disconnects, 0u);
//
// Once built it answers LocateHandle (ByProtocol, EFI_PCI_IO_PROTOCOL_GUID)
// with the handles in the order added, and DisconnectController for them;
// HandleProtocol comes from the fake's registry.  Configuration reads and
// writes take only 16-bit single accesses of the command register and the
// class word; anything else, and every unused slot of the protocol, fails
// the running test, so that an attribute change or any other access the
// code under test should not make shows up.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_PCI_H
#define TESTS_FAKE_FIRMWARE_FAKE_PCI_H

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "efi/efi_pci_io.h"
#include "fake_firmware.h"

namespace fake {

struct PciFunction {
  UINTN bus = 0;
  UINTN device = 0;
  UINTN function = 0;
  UINT16 class_word = 0;
  UINT16 command = 0;
  // Per-handle failures: the status the service returns instead of working.
  bool no_protocol = false;  // listed by LocateHandle, but HandleProtocol fails
  EFI_STATUS location_status = EFI_SUCCESS;
  EFI_STATUS class_read_status = EFI_SUCCESS;
  EFI_STATUS command_read_status = EFI_SUCCESS;
  EFI_STATUS write_status = EFI_SUCCESS;
  EFI_STATUS disconnect_status = EFI_SUCCESS;
};

class Pci {
 public:
  struct Handle {
    PciFunction config;
    EFI_HANDLE handle = nullptr;
    // (offset, value) of each configuration write, failed ones included.
    std::vector<std::pair<UINT32, UINT16>> writes;
    unsigned disconnects = 0;
  };

  explicit Pci(Firmware& fw);
  Pci(const Pci&) = delete;
  Pci& operator=(const Pci&) = delete;

  Handle& add(const PciFunction& config);
  const std::deque<Handle>& handles() const { return handles_; }

 private:
  struct Slot {
    EFI_PCI_IO_PROTOCOL io;  // first, so that the protocol pointer is the slot's
    Pci* owner;
    size_t index;
  };
  static Handle& of(EFI_PCI_IO_PROTOCOL* io);
  static EFI_STATUS EFIAPI pci_read(EFI_PCI_IO_PROTOCOL* io, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                    UINTN count, VOID* buffer);
  static EFI_STATUS EFIAPI pci_write(EFI_PCI_IO_PROTOCOL* io, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                     UINTN count, VOID* buffer);
  static EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL* io, UINTN* segment, UINTN* bus, UINTN* device,
                                        UINTN* function);
  static EFI_STATUS EFIAPI unused();
  EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                           EFI_HANDLE* buffer);
  EFI_STATUS disconnect(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

  Firmware& fw_;
  std::deque<Handle> handles_;  // stable addresses
};

}  // namespace fake

#endif
