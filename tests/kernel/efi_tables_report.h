// Test kernel: the UEFI configuration tables that the firmware and the boot
// stub left for the kernel, found through the tree's /chosen.
#ifndef TESTS_KERNEL_EFI_TABLES_REPORT_H
#define TESTS_KERNEL_EFI_TABLES_REPORT_H

#include "fdt_walk.h"
#include "kernel_report.h"

// Prints the "efi" lines for the tree when its /chosen holds
// "quarn,uefi-system-table"; prints nothing otherwise.
void report_efi_tables(report& out, const fdt_blocks& tree);

#endif
