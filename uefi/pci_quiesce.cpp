// PCI bus-master quiescing.  Devices left running by the firmware may keep
// writing to memory the kernel is about to reuse.  Disconnecting their
// drivers stops the functions behind bridges; clearing the bridges'
// bus-master bits stops anything still forwarding DMA upstream.  Bus 0 is
// left connected (it holds the host's own devices), and so is a
// VGA-compatible display, which keeps the console on screen.
#include "pci_quiesce.h"

#include "console.h"
#include "efi/efi_pci_io.h"
#include "memory.h"
#include "protocols.h"
#include "stub.h"

namespace {

EFI_STATUS read_config16(EFI_PCI_IO_PROTOCOL* pci, UINT32 offset, UINT16* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value);
}

// The PCI I/O protocol of `handle`, or nullptr.
EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = nullptr;
  if (handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&pci)) != EFI_SUCCESS)
    return nullptr;
  return pci;
}

}  // namespace

void stop_pci_bus_mastering() {
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

  UINTN buffer_size = 0;
  EFI_STATUS status = locate_handles(&EFI_PCI_IO_PROTOCOL_GUID, &buffer_size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    stub_log_printf(STUB_LOG_ERROR "Failed to locate PCI I/O handles'\n");
    return;
  }

  EFI_HANDLE* pci_handle = nullptr;
  if (allocate_pool(EfiLoaderData, buffer_size, reinterpret_cast<VOID**>(&pci_handle)) != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  const UINTN allocated = buffer_size;
  status = locate_handles(&EFI_PCI_IO_PROTOCOL_GUID, &buffer_size, pci_handle);
  if (status != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Failed to locate PCI I/O handles'\n");
    free_pool(pci_handle);
    return;
  }
  // Only the handles that fit the buffer are walked, whatever size the
  // firmware reports the second time.
  const UINTN count = (buffer_size < allocated ? buffer_size : allocated) / sizeof(EFI_HANDLE);

  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(pci_handle[i]);
    if (!pci) continue;
    UINTN segment, bus, device, function;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) continue;
    UINT16 class_word;
    if (read_config16(pci, pci_class_offset, &class_word) != EFI_SUCCESS ||
        class_word == pci_class_display_vga)
      continue;
    bs->DisconnectController(pci_handle[i], nullptr, nullptr);
  }

  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(pci_handle[i]);
    if (!pci) continue;
    UINT16 class_word;
    if (read_config16(pci, pci_class_offset, &class_word) != EFI_SUCCESS ||
        class_word != pci_class_bridge_pci)
      continue;
    UINT16 command;
    if (read_config16(pci, pci_command_offset, &command) != EFI_SUCCESS ||
        (command & pci_command_bus_master) == 0)
      continue;
    command = static_cast<UINT16>(command & ~pci_command_bus_master);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS)
      stub_log_printf(STUB_LOG_ERROR "Failed to disable PCI busmastering\n");
  }

  free_pool(pci_handle);
}
