// A walk over the nodes and properties of a flattened device tree, for the
// test kernel's reports that look beyond /chosen.  Every read is checked
// against the tree's own blocks, as the main report does, so a broken tree
// ends the walk (the result false) instead of a read outside it or a loop.
#ifndef TESTS_KERNEL_FDT_WALK_H
#define TESTS_KERNEL_FDT_WALK_H

#include <stdint.h>

#include "kernel_report.h"

struct fdt_blocks {
  const uint8_t* structure;
  uint32_t struct_size;
  const uint8_t* strings;
  uint32_t strings_size;
};

// The structure and strings blocks of the tree at `tree`, or false when
// its header does not place them inside its totalsize.
inline bool fdt_blocks_of(const uint8_t* tree, fdt_blocks& blocks) {
  constexpr uint32_t header_v16 = 36, header_v17 = 40, max_total = 0x01000000;
  if (load_be32(tree) != 0xd00dfeed) return false;
  uint32_t total = load_be32(tree + 4);
  if (total < header_v16 || total > max_total) return false;
  uint32_t version = load_be32(tree + 20);
  uint32_t header = version >= 17 ? header_v17 : header_v16;
  if (version < 16 || total < header) return false;
  uint32_t struct_offset = load_be32(tree + 8);
  uint32_t strings_offset = load_be32(tree + 12);
  uint32_t strings_size = load_be32(tree + 32);
  if (struct_offset < header || struct_offset > total || struct_offset % 4) return false;
  if (strings_offset < header || strings_offset > total || strings_size > total - strings_offset) return false;
  uint32_t struct_size = version >= 17 ? load_be32(tree + 36) : total - struct_offset;
  if (struct_size > total - struct_offset) return false;
  blocks = {tree + struct_offset, struct_size, tree + strings_offset, strings_size};
  return true;
}

// Length of the NUL-terminated name at block[offset], or -1 when no NUL
// comes before block[size].
inline int32_t fdt_name_length(const uint8_t* block, uint32_t size, uint32_t offset) {
  for (uint32_t i = offset; i < size; ++i)
    if (block[i] == 0) return int32_t(i - offset);
  return -1;
}

inline bool fdt_name_is(const uint8_t* name, int32_t length, const char* expected) {
  int32_t i = 0;
  for (; i < length; ++i)
    if (expected[i] == '\0' || name[i] != uint8_t(expected[i])) return false;
  return expected[i] == '\0';
}

// A node name matches "chosen" as "chosen" and as "chosen@unit".
inline bool fdt_node_is(const uint8_t* name, int32_t length, const char* expected) {
  int32_t i = 0;
  for (; expected[i]; ++i)
    if (i == length || name[i] != uint8_t(expected[i])) return false;
  return i == length || name[i] == '@';
}

// Calls, in tree order:
//   visitor.node(depth, name, name_length)   when a node begins (root: 0)
//   visitor.property(depth, name, name_length, value, length)
//                                            for a property of the node at depth
//   visitor.end(depth)                       when that node ends
// Returns whether the walk reached FDT_END with every node closed.
template <typename Visitor>
bool fdt_walk(const fdt_blocks& tree, Visitor& visitor) {
  const uint8_t* block = tree.structure;
  uint32_t size = tree.struct_size;
  uint32_t pos = 0;
  uint32_t open = 0;  // nodes begun and not yet ended
  for (;;) {
    if (pos > size || size - pos < 4) return false;
    uint32_t token = load_be32(block + pos);
    pos += 4;
    if (token == 1) {  // FDT_BEGIN_NODE
      int32_t length = fdt_name_length(block, size, pos);
      if (length < 0) return false;
      visitor.node(open, block + pos, length);
      ++open;
      pos = (pos + uint32_t(length) + 1 + 3) & ~3u;
    } else if (token == 2) {  // FDT_END_NODE
      if (open == 0) return false;
      --open;
      visitor.end(open);
    } else if (token == 3) {  // FDT_PROP
      if (open == 0 || size - pos < 8) return false;
      uint32_t length = load_be32(block + pos);
      uint32_t name_offset = load_be32(block + pos + 4);
      pos += 8;
      if (length > size - pos) return false;
      int32_t name_length = fdt_name_length(tree.strings, tree.strings_size, name_offset);
      if (name_length < 0) return false;
      visitor.property(open - 1, tree.strings + name_offset, name_length, block + pos, length);
      pos = (pos + length + 3) & ~3u;
    } else if (token == 4) {  // FDT_NOP
    } else if (token == 9) {  // FDT_END
      return open == 0;
    } else {
      return false;
    }
  }
}

#endif
