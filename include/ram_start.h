// Where RAM begins, from the memory nodes of the device tree a boot loader
// passed.  The start-up head guesses the RAM start (its running address
// rounded down to 128 MiB) and asks resolve_ram_start to check the guess.
//
// Both functions run before the global offset table is fixed up and before
// the zero-filled data is cleared, possibly away from the link address: they
// use only their arguments, the stack and pc-relative read-only data, and
// call only libfdt's read functions and strcmp.  Neither reports or halts.
#ifndef INCLUDE_RAM_START_H
#define INCLUDE_RAM_START_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The RAM start, under the ARM procedure-call standard (guess in r0, tree in
// r1, result in r0; the caller adds the text offset 0x8000).
//
// The guess stands when it lies inside a region of a memory node ("device_type"
// = "memory"; regions from "quarn,usable-memory" when present, else "reg").
// Otherwise the answer is the lowest base of a non-empty region below 4 GiB,
// rounded up to 2 MiB.  The guess also stands for everything that cannot be
// used: fdt NULL or not a multiple of 8, a first word that is not 0xD00DFEED
// (a tag list), a structure block at an offset that is not a multiple of 4
// (libfdt's word loads from it would fault with the MMU off), a root
// "#address-cells" or "#size-cells" other than 1 or 2, no usable region, a
// lowest base that rounds up past 4 GiB, and any tree libfdt turns away.
// A malformed or hostile tree ends in the guess or in a correct answer,
// never in a fault or an endless walk.
uint32_t resolve_ram_start(uint32_t guess, const void* fdt);

// The first big-endian cell of the root node's property name, or 1 when the
// root cannot be found, the property is missing or its value is shorter than
// 4 bytes (libfdt turning the tree away counts as a missing root).
uint32_t root_cell_count(const void* fdt, const char* name);

#ifdef __cplusplus
}
#endif

#endif
