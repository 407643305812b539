// PCI bus-master quiescing.  The stub does not drive PCI yet: with no PCI
// functions handled there is nothing to stop, so this does nothing.
#include "pci_quiesce.h"

void stop_pci_bus_mastering() {}
