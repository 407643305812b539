// Test kernel: the PCI functions behind the tree's generic ECAM host bridge.
#ifndef TESTS_KERNEL_PCI_REPORT_H
#define TESTS_KERNEL_PCI_REPORT_H

#include "fdt_walk.h"
#include "kernel_report.h"

// Prints the "pci" lines when the tree has a node compatible with
// "pci-host-ecam-generic"; prints nothing otherwise.
void report_pci(report& out, const fdt_blocks& tree);

#endif
