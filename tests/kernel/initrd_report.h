// The test kernel's initrd line: what /chosen says of the initrd, and the
// CRC-32 of the bytes it names, for the boot tests to compare with the file
// they gave the firmware.
#ifndef TESTS_KERNEL_INITRD_REPORT_H
#define TESTS_KERNEL_INITRD_REPORT_H

#include <stdint.h>

#include "fdt_walk.h"
#include "kernel_report.h"

// The largest initrd whose bytes are read.
inline constexpr uint32_t initrd_report_max_size = 0x10000000;

// When /chosen names an initrd, one line:
//   initrd start=0x48000000 end=0x48050000 crc=0x1234abcd
//   initrd bad REASON        a property missing, not 8 bytes, above 4 GiB,
//                            ending before it starts or larger than
//                            initrd_report_max_size; nothing is read then
// Nothing when /chosen names no initrd at all, or the tree cannot be walked.
void report_initrd(report& out, const fdt_blocks& tree);

#endif
