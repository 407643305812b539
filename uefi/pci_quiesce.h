// Stopping PCI bus-master DMA before the stub leaves boot services, when
// the command line asks for it ("efi=disable_early_pci_dma").
#ifndef UEFI_PCI_QUIESCE_H
#define UEFI_PCI_QUIESCE_H

// Disconnects the drivers of the PCI functions off bus 0 and clears the
// bus-master bit of every PCI-to-PCI bridge.  Failures are reported by
// message only.
void stop_pci_bus_mastering();

#endif
