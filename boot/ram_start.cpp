// RAM start from the memory nodes of the boot loader's device tree.
//
// This runs before the global offset table has been fixed up and before the
// zero-filled data is cleared, possibly away from the link address.  So it
// keeps to its arguments and the stack: no writable globals, no initialised
// data holding addresses, no function pointers.  String literals are fine,
// gcc -fpic reaches them from the pc.  A disassembly of the target object
// shows no load through the table.
//
// The tree may be damaged or hostile.  Cells are read a byte at a time, so
// nothing about the tree's alignment is trusted, and no cell is read beyond
// the length libfdt gives for its property.  A tree that would make libfdt's
// own walks spin is turned away first (fdt_tags_move_forward); the node walk
// then ends at libfdt's first negative offset, and every walk over entries
// is bounded by the length of its value.
#include "ram_start.h"

#include "byte_order.h"
#include "fdt_tag_walk.h"
#include "libfdt_api.h"
#include "string_routines.h"

#include <stddef.h>

namespace {

constexpr uint32_t fdt_magic = 0xD00DFEED;
constexpr uint32_t ram_start_alignment = 0x200000;  // 2 MiB
// The highest base that still rounds up to a 2 MiB multiple below 4 GiB.
constexpr uint32_t highest_roundable_base = 0u - ram_start_alignment;
constexpr uint32_t no_base = 0xFFFFFFFF;

// Whether the node's "device_type" is the string "memory".  The value must
// hold the whole string and its NUL, so the comparison stays inside the
// property even when a damaged tree leaves the NUL out.
bool is_memory_node(const void* fdt, int node) {
  int len = 0;
  const void* type = fdt_getprop(fdt, node, "device_type", &len);
  return type != nullptr && len >= static_cast<int>(sizeof "memory") &&
         QUARN_STRING_ROUTINE(strcmp)(static_cast<const char*>(type), "memory") == 0;
}

}  // namespace

extern "C" {

uint32_t root_cell_count(const void* fdt, const char* name) {
  const int root = fdt_path_offset(fdt, "/");
  if (root < 0) return 1;
  int len = 0;
  const void* value = fdt_getprop(fdt, root, name, &len);
  if (value == nullptr || len < 4) return 1;
  return load_be32(static_cast<const uint8_t*>(value));
}

uint32_t resolve_ram_start(uint32_t guess, const void* fdt) {
  // A pointer that is not a multiple of 8 is turned away before anything is
  // read through it: libfdt refuses such a tree, and the caller's own word
  // loads from it would fault with the MMU off.
  if (fdt == nullptr || (reinterpret_cast<uintptr_t>(fdt) & 7) != 0) return guess;
  // Anything else the boot loader may pass, a tag list above all.
  const uint8_t* header = static_cast<const uint8_t*>(fdt);
  if (load_be32(header) != fdt_magic) return guess;
  // libfdt loads the structure block's tags and property lengths as whole
  // words, which fault with the MMU off when the block's offset is not a
  // multiple of 4: its low bits are those of off_dt_struct's last byte.
  // libfdt reads the strings block byte by byte and, on this path, the
  // reserve map not at all, so their offsets may be anything.
  if ((header[11] & 3) != 0) return guess;
  if (!fdt_tags_move_forward(fdt)) return guess;

  // One or two cells each.  With 0 an entry would lose its address or size
  // (with both 0 it would have no cells and the walk over entries would
  // never advance); more than 2 do not fit a 32-bit machine.
  const uint32_t ac = root_cell_count(fdt, "#address-cells");
  const uint32_t sc = root_cell_count(fdt, "#size-cells");
  if (ac - 1 > 1 || sc - 1 > 1) return guess;
  const uint32_t entry_cells = ac + sc;

  uint32_t lowest = no_base;
  for (int node = fdt_next_node(fdt, -1, nullptr); node >= 0;
       node = fdt_next_node(fdt, node, nullptr)) {
    if (!is_memory_node(fdt, node)) continue;

    // A "quarn,usable-memory" that is present is the node's only source,
    // even when it is too short to hold an entry.
    int len = 0;
    const void* value = fdt_getprop(fdt, node, "quarn,usable-memory", &len);
    if (value == nullptr) value = fdt_getprop(fdt, node, "reg", &len);
    if (value == nullptr) continue;

    // Whole cells only; a partial entry at the end is not read.
    const uint32_t cells = len > 0 ? static_cast<uint32_t>(len) / 4 : 0;
    const uint8_t* entry = static_cast<const uint8_t*>(value);
    for (uint32_t left = cells; left >= entry_cells; left -= entry_cells, entry += 4 * entry_cells) {
      const uint8_t* size_cells = entry + 4 * ac;
      uint64_t size = load_be32(size_cells);
      if (sc == 2) size = size << 32 | load_be32(size_cells + 4);
      if (size == 0) continue;
      // A non-zero high address cell puts the region at or above 4 GiB.
      if (ac == 2 && load_be32(entry) != 0) continue;
      const uint32_t base = load_be32(entry + 4 * (ac - 1));
      // guess < base + size, compared without forming base + size, which a
      // size near 2^64 would carry past 64 bits.  A region reaching 4 GiB
      // contains every guess at or above its base.
      if (base <= guess && uint64_t{guess - base} < size) return guess;
      if (base < lowest) lowest = base;
    }
  }

  if (lowest == no_base) return guess;
  // Rounding up would pass 4 GiB: no usable answer.
  if (lowest > highest_roundable_base) return guess;
  // A lowest base of 0 stays 0.
  return ((lowest - 1) | (ram_start_alignment - 1)) + 1;
}

}  // extern "C"
