// The image's fixed layout, defined once for the start-up head (assembly),
// the linker script (boot/image.ld, run through the preprocessor with
// LINKER_SCRIPT defined) and C++.  Plain integers only, so that all three
// read the same expressions.
#ifndef INCLUDE_IMAGE_LAYOUT_H
#define INCLUDE_IMAGE_LAYOUT_H

// Text offset: the kernel's first byte lies this far above the RAM start
// (boot-loader road) or the 2 MiB-aligned kernel base (UEFI road).  Also
// the third value of the extension table's "KLSZ" entry.
#define KERNEL_RAM_OFFSET	0x8000

// Above the zero-filled data: the stack, then the early heap (the
// decoder's allocator), both outside the file.
#define STACK_SIZE		0x1000
#define EARLY_HEAP_SIZE		0x10000

// The MMU's first-level table: 4096 section entries of 4 bytes, 16 KiB
// aligned, built just below the kernel load address.
#define SECTION_TABLE_SIZE	0x4000

// The boot-loader road defers the cache enable when the kernel lies above
// the running code but less than this far (1 MiB) beyond the zero-filled
// data and the room of the section table.
#define EARLY_CACHE_MARGIN	0x100000

// A self-relocated copy starts more than this far above startup_fixup, and
// the cache routines a write-back runs lie within it after startup_fixup,
// so the copy never overwrites them while they still run.
#define RELOCATION_CLEARANCE	0x800

// On the UEFI road the kernel is decompressed into a reserve of this size
// that starts this far above the 2 MiB-aligned kernel base; the kernel must
// end inside it.
#define UEFI_KERNEL_RESERVE_OFFSET	0x3000
#define UEFI_KERNEL_RESERVE_SIZE	0x2000000

#if !defined(__ASSEMBLER__) && !defined(LINKER_SCRIPT)

#include <stdint.h>

inline constexpr uint32_t kernel_ram_offset = KERNEL_RAM_OFFSET;

// The boot image core's entry for the UEFI stub (boot/uefi_handover.S),
// once boot services have been left: r0 = the kernel load address, r1 =
// the finished device tree, r2 = its total size in bytes.
extern "C" [[noreturn]] void uefi_handover_entry(uint32_t kernel_addr, uint32_t fdt,
                                                 uint32_t fdt_size);

#endif

#endif  // INCLUDE_IMAGE_LAYOUT_H
