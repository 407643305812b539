// Feeds arbitrary bytes to the RAM start resolver as the boot loader's
// device tree.  Whatever the tree, the call must end, and its answer must be
// the guess or a multiple of 2 MiB; the guess when the tree's structure
// block lies at an offset that is not a multiple of 4.
//
// Input: four bytes of guess (little-endian), then the tree.  The tree goes
// into an 8-byte aligned heap block of exactly its size, so AddressSanitizer
// reports a read past its end.  Seeds: tests/fuzz/make_ram_start_corpus.sh.
#include <libfdt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ram_start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t guess = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                         uint32_t{data[3]} << 24;
  const uint8_t* tree = data + 4;
  const size_t tree_size = size - 4;

  // libfdt reads the header's fields before it checks any of them, and on
  // the target a header's worth of memory always lies behind the pointer, so
  // a shorter input is padded with zeros to a whole header.
  const size_t block_size = tree_size > sizeof(fdt_header) ? tree_size : sizeof(fdt_header);
  auto* block = static_cast<uint8_t*>(operator new[](block_size, std::align_val_t{8}));
  memset(block, 0, block_size);
  memcpy(block, tree, tree_size);

  // libfdt takes the header's total size on trust as the bound of every read
  // it makes.  In the boot image the bytes beyond a tree that claims too much
  // are just more RAM; here they lie outside the block, and libfdt's reads
  // there would be reports about the test, not about the resolver.  So the
  // total size is clamped to the block.
  if (fdt_totalsize(block) > block_size) fdt_set_totalsize(block, static_cast<uint32_t>(block_size));

  const uint32_t result = resolve_ram_start(guess, block);
  if (result != guess && (result & 0x1FFFFF) != 0) abort();
  // libfdt's word loads from such a block would fault on the target.
  if (fdt_magic(block) == FDT_MAGIC && (fdt_off_dt_struct(block) & 3) != 0 && result != guess) abort();

  operator delete[](block, std::align_val_t{8});
  return 0;
}
