// EFI_PCI_IO_PROTOCOL: one PCI function as the firmware's PCI bus driver
// presents it.  Every slot is here, in the firmware's order; the services
// the stub calls are typed, the others are EFI_UNUSED_SERVICE placeholders.
#ifndef INCLUDE_EFI_EFI_PCI_IO_H
#define INCLUDE_EFI_EFI_PCI_IO_H

#include "efi/efi_types.h"

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

struct EFI_PCI_IO_PROTOCOL;

// Configuration-space access: Count items of Width from Offset.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                       UINTN Count, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL* This,
                                                             UINTN* SegmentNumber, UINTN* BusNumber,
                                                             UINTN* DeviceNumber, UINTN* FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_UNUSED_ACCESS {
  EFI_UNUSED_SERVICE Read;
  EFI_UNUSED_SERVICE Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  EFI_UNUSED_SERVICE PollMem;
  EFI_UNUSED_SERVICE PollIo;
  EFI_PCI_IO_PROTOCOL_UNUSED_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_UNUSED_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE Map;
  EFI_UNUSED_SERVICE Unmap;
  EFI_UNUSED_SERVICE AllocateBuffer;
  EFI_UNUSED_SERVICE FreeBuffer;
  EFI_UNUSED_SERVICE Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_UNUSED_SERVICE Attributes;
  EFI_UNUSED_SERVICE GetBarAttributes;
  EFI_UNUSED_SERVICE SetBarAttributes;
  UINT64 RomSize;
  VOID* RomImage;
};
static_assert(!efi_abi_32 || offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(!efi_abi_32 || offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(!efi_abi_32 || offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 60);
static_assert(!efi_abi_32 || offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
static_assert(!efi_abi_32 || sizeof(EFI_PCI_IO_PROTOCOL) == 88);

// Configuration-space fields the stub reads and writes.
inline constexpr UINT32 pci_command_offset = 0x04;
inline constexpr UINT16 pci_command_bus_master = 0x0004;
inline constexpr UINT32 pci_class_offset = 0x0a;  // (base class << 8) | sub-class
inline constexpr UINT16 pci_class_display_vga = 0x0300;
inline constexpr UINT16 pci_class_bridge_pci = 0x0604;

#endif
