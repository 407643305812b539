// The libfdt functions the stub calls to read and build device trees, and
// its own reader of a tree's size.
#ifndef UEFI_FDT_API_H
#define UEFI_FDT_API_H

#include <stdint.h>

#include "libfdt_api.h"

// The header's totalsize: the big-endian word at offset 4, read a byte at a
// time since nothing about the tree's alignment is known.
uint32_t fdt_header_totalsize(const void* fdt);

#endif
