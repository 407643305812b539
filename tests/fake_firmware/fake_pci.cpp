/*
 * Simulates PCI functions whose protocol instances all share the same static services. Each
 * instance sits in a Slot holding its owner and an index into handles_, and of() uses that to turn
 * the protocol pointer back into the function's state. The services read config on each call, so a
 * test can alter registers or failure statuses through the reference add() returns. The handlers
 * installed in fw capture the Pci, which must outlive their use.
 */
#include "fake_pci.h"

#include <cstring>
#include <string>

namespace fake {

Pci::Pci(Firmware& fw) : fw_(fw) {
  fw_.handlers.LocateHandle = [this](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                                     EFI_HANDLE* buffer) { return locate_handle(type, guid, key, size, buffer); };
  fw_.handlers.DisconnectController = [this](EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
    return disconnect(controller, driver, child);
  };
  // HandleProtocol answers from the registry even with no handle added.
  if (!fw_.handlers.HandleProtocol)
    fw_.handlers.HandleProtocol = [&fw](EFI_HANDLE h, const EFI_GUID* g, VOID** i) {
      return fw.handle_protocol(h, g, i);
    };
}

Pci::Handle& Pci::add(const PciFunction& config) {
  // A deque keeps references to its elements valid when it grows at the end, so references
  // returned by earlier add() calls survive this one.
  Handle& h = handles_.emplace_back();
  h.config = config;
  h.handle = fw_.low_alloc(1);
  Slot* slot = fw_.low_new<Slot>();
  EFI_UNUSED_SERVICE* const unused_slots[] = {
      &slot->io.PollMem, &slot->io.PollIo,   &slot->io.Mem.Read,       &slot->io.Mem.Write,
      &slot->io.Io.Read, &slot->io.Io.Write, &slot->io.CopyMem,        &slot->io.Map,
      &slot->io.Unmap,   &slot->io.AllocateBuffer, &slot->io.FreeBuffer, &slot->io.Flush,
      &slot->io.Attributes, &slot->io.GetBarAttributes, &slot->io.SetBarAttributes};
  // Every service gets this reporting stub first; only the configuration accessors and GetLocation
  // are then given working functions.
  for (EFI_UNUSED_SERVICE* s : unused_slots) *s = unused;
  slot->io.Pci.Read = pci_read;
  slot->io.Pci.Write = pci_write;
  slot->io.GetLocation = get_location;
  slot->owner = this;
  // Entries are only ever appended, so the index stays right for the life of the Pci.
  slot->index = handles_.size() - 1;
  // no_protocol is consulted only here; changing it in config after add() has no effect.
  if (!config.no_protocol) fw_.add_protocol(h.handle, EFI_PCI_IO_PROTOCOL_GUID, &slot->io);
  return h;
}

// The cast works because io is the first member of Slot; any protocol pointer not made by add()
// would lead to a garbage owner.
Pci::Handle& Pci::of(EFI_PCI_IO_PROTOCOL* io) {
  Slot* slot = reinterpret_cast<Slot*>(io);
  return slot->owner->handles_[slot->index];
}

namespace {

// The register a 16-bit single access at `offset` reaches, or nullptr.
UINT16* config_register(PciFunction& f, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count) {
  // The result points into the function's own config, so a write through it is what the next read
  // returns.
  if (width != EfiPciIoWidthUint16 || count != 1) return nullptr;
  if (offset == pci_command_offset) return &f.command;
  if (offset == pci_class_offset) return &f.class_word;
  return nullptr;
}

std::string describe(const char* what, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count) {
  return std::string("PCI I/O ") + what + " of width " + std::to_string(width) + " at offset " +
         std::to_string(offset) + ", count " + std::to_string(count);
}

}  // namespace

EFI_STATUS Pci::pci_read(EFI_PCI_IO_PROTOCOL* io, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                         VOID* buffer) {
  PciFunction& f = of(io).config;
  UINT16* reg = config_register(f, width, offset, count);
  // The shape of the access is checked before the configured status, so a wrong access fails the
  // test even on a handle set to fail its reads.
  if (!reg || !buffer) {
    report_failure("unexpected " + describe("read", width, offset, count));
    return EFI_UNSUPPORTED;
  }
  // config_register accepted the offset, so anything but the class word is the command register
  // here.
  const EFI_STATUS status = offset == pci_class_offset ? f.class_read_status : f.command_read_status;
  if (status != EFI_SUCCESS) return status;
  std::memcpy(buffer, reg, sizeof *reg);
  return EFI_SUCCESS;
}

EFI_STATUS Pci::pci_write(EFI_PCI_IO_PROTOCOL* io, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                          VOID* buffer) {
  Handle& h = of(io);
  UINT16* reg = config_register(h.config, width, offset, count);
  // config_register also accepts the class word, which may be read but not written, hence the
  // extra offset test.
  if (!reg || offset != pci_command_offset || !buffer) {
    report_failure("unexpected " + describe("write", width, offset, count));
    return EFI_UNSUPPORTED;
  }
  UINT16 value;
  std::memcpy(&value, buffer, sizeof value);
  // Logged before the status is looked at. With command 0x0007 and write_status EFI_DEVICE_ERROR,
  // writing 0x0003 adds an entry to writes while command stays 0x0007.
  h.writes.emplace_back(offset, value);
  if (h.config.write_status != EFI_SUCCESS) return h.config.write_status;
  *reg = value;
  return EFI_SUCCESS;
}

EFI_STATUS Pci::get_location(EFI_PCI_IO_PROTOCOL* io, UINTN* segment, UINTN* bus, UINTN* device,
                             UINTN* function) {
  const PciFunction& f = of(io).config;
  if (!segment || !bus || !device || !function) {
    report_failure("GetLocation without somewhere to store the location");
    return EFI_INVALID_PARAMETER;
  }
  // On failure the four outputs keep what the caller had in them.
  if (f.location_status != EFI_SUCCESS) return f.location_status;
  *segment = 0;
  *bus = f.bus;
  *device = f.device;
  *function = f.function;
  return EFI_SUCCESS;
}

EFI_STATUS Pci::unused() {
  report_failure("unexpected call of an unused PCI I/O service (an attribute change or a memory access)");
  return EFI_UNSUPPORTED;
}

EFI_STATUS Pci::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                              EFI_HANDLE* buffer) {
  if (type != ByProtocol || !guid || !efi_guid_equal(*guid, EFI_PCI_IO_PROTOCOL_GUID) || key || !size) {
    report_failure("LocateHandle other than ByProtocol for the PCI I/O protocol");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> found;
  for (const Handle& h : handles_) found.push_back(h.handle);
  // With no functions added, *size is left alone.
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // Supports the usual two calls: with three handles of 8 bytes each, a call with size 0 gets 24
  // back, and a second with a 24-byte buffer gets the handles.
  if (*size < needed || !buffer) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = needed;
  std::memcpy(buffer, found.data(), needed);
  return EFI_SUCCESS;
}

EFI_STATUS Pci::disconnect(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  for (Handle& h : handles_) {
    if (h.handle != controller) continue;
    // The report marks the test as failed, but the call is still counted and answered like a full
    // disconnect.
    if (driver || child) report_failure("DisconnectController of a single driver or child");
    // Counted before the status is returned, so refused disconnects show up too.
    ++h.disconnects;
    return h.config.disconnect_status;
  }
  report_failure("DisconnectController of a handle that is no PCI function");
  return EFI_INVALID_PARAMETER;
}

}  // namespace fake
