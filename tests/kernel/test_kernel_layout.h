// File header of the test kernel.  The linker places it at the first byte;
// finish_test_kernel.py fills the size and CRC words after linking and reads
// the magic and the zero-area size from here.  Shared by the assembly entry,
// the C++ report and the host tool, so plain #defines only.
#ifndef TESTS_KERNEL_TEST_KERNEL_LAYOUT_H
#define TESTS_KERNEL_TEST_KERNEL_LAYOUT_H

// Word 0 is the branch over the header to the entry code.
#define TEST_KERNEL_MAGIC_OFFSET 0x04
#define TEST_KERNEL_FILE_SIZE_OFFSET 0x08  // bytes in the file, a multiple of 16
#define TEST_KERNEL_CRC_OFFSET 0x0c        // CRC-32 of [HEADER_SIZE, file size)
#define TEST_KERNEL_AREA_SIZE_OFFSET 0x10  // bytes of zero area after the file
#define TEST_KERNEL_HEADER_SIZE 0x14

// "QTKN" in memory order.
#define TEST_KERNEL_MAGIC 0x4e4b5451

// The zero-filled area right after the file, holding the stack: the bytes the
// kernel occupies beyond its file.  The same figure the boot image's
// extension table announces for its carried kernel (233,320).
#define TEST_KERNEL_AREA_SIZE 0x38f68

// Largest file the entry accepts in the size word, so a damaged header cannot
// send the area clear across all of memory.
#define TEST_KERNEL_MAX_FILE_SIZE 0x04000000

#endif
