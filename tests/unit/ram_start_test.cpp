// The RAM start resolver over device trees built at test time with libfdt.
// Each tree lives in a heap block of exactly its total size, so
// AddressSanitizer catches a cell read past the end of the tree.
#include <gtest/gtest.h>
#include <libfdt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ram_start.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cells(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

Bytes text(const char* s) { return Bytes(s, s + strlen(s) + 1); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Prop {
  std::string name;
  Bytes value;
};

struct Node {
  std::vector<Prop> props;
  int parent = -1;  // index of an earlier node, or -1 for the root
};

Node memory(std::optional<Bytes> usable, std::optional<Bytes> reg) {
  Node n{{{"device_type", text("memory")}}};
  if (usable) n.props.push_back({"quarn,usable-memory", *usable});
  if (reg) n.props.push_back({"reg", *reg});
  return n;
}

Node memory_reg(Bytes reg) { return memory(std::nullopt, std::move(reg)); }

// A tree in a block of exactly its total size, 8-byte aligned.
struct Tree {
  struct Free {
    void operator()(uint8_t* p) const { operator delete[](p, std::align_val_t{8}); }
  };
  std::unique_ptr<uint8_t, Free> block;
  size_t size = 0;

  const void* data() const { return block.get(); }
};

Tree copy_tree(const void* fdt, size_t size) {
  Tree t{std::unique_ptr<uint8_t, Tree::Free>(
             static_cast<uint8_t*>(operator new[](size, std::align_val_t{8}))),
         size};
  memcpy(t.block.get(), fdt, size);
  return t;
}

// Written with libfdt's sequential writer, nodes in the order given, each
// below its parent.
Tree build(const std::vector<Prop>& root, const std::vector<Node>& nodes) {
  std::vector<uint64_t> work((4096 + nodes.size() * 128) / 8);
  void* fdt = work.data();
  EXPECT_EQ(fdt_create(fdt, static_cast<int>(work.size() * 8)), 0);
  EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
  auto props = [fdt](const std::vector<Prop>& list) {
    for (const Prop& p : list)
      EXPECT_EQ(fdt_property(fdt, p.name.c_str(), p.value.data(), static_cast<int>(p.value.size())), 0);
  };
  std::vector<std::vector<size_t>> below(nodes.size() + 1);  // [parent + 1]: its children
  for (size_t i = 0; i < nodes.size(); ++i) below[static_cast<size_t>(nodes[i].parent + 1)].push_back(i);
  auto children = [&](auto& self, int parent) -> void {
    for (size_t i : below[static_cast<size_t>(parent + 1)]) {
      EXPECT_EQ(fdt_begin_node(fdt, ("node@" + std::to_string(i)).c_str()), 0);
      props(nodes[i].props);
      self(self, static_cast<int>(i));
      EXPECT_EQ(fdt_end_node(fdt), 0);
    }
  };
  EXPECT_EQ(fdt_begin_node(fdt, ""), 0);
  props(root);
  children(children, -1);
  EXPECT_EQ(fdt_end_node(fdt), 0);
  EXPECT_EQ(fdt_finish(fdt), 0);
  return copy_tree(fdt, fdt_totalsize(fdt));
}

uint32_t header_word(const uint8_t* fdt, size_t at) {
  return uint32_t{fdt[at]} << 24 | uint32_t{fdt[at + 1]} << 16 | uint32_t{fdt[at + 2]} << 8 | fdt[at + 3];
}

// Byte offsets of the header's block offsets.
constexpr size_t off_struct = 8, off_strings = 12, off_rsvmap = 16;

// The tree with one block moved `by` bytes further on: zeros before it, and
// as many after it as keep the blocks behind it at their 8-byte alignment.
// The header's offsets and total size follow, so libfdt still takes it.
Tree with_block_moved(const Tree& tree, size_t field, uint32_t by) {
  const uint8_t* old = tree.block.get();
  const uint32_t start = header_word(old, field);
  uint32_t end = static_cast<uint32_t>(tree.size);
  for (size_t f : {off_struct, off_strings, off_rsvmap})
    if (header_word(old, f) > start) end = std::min(end, header_word(old, f));
  const uint32_t pad = -by & 7;
  Bytes moved(old, old + start);
  moved.resize(moved.size() + by);
  moved.insert(moved.end(), old + start, old + end);
  moved.resize(moved.size() + pad);
  moved.insert(moved.end(), old + end, old + tree.size);
  auto put = [&moved](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) moved[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  for (size_t f : {off_struct, off_strings, off_rsvmap}) {
    const uint32_t offset = header_word(old, f);
    put(f, offset == start ? offset + by : offset > start ? offset + by + pad : offset);
  }
  put(4, static_cast<uint32_t>(moved.size()));
  return copy_tree(moved.data(), moved.size());
}

std::vector<Prop> root_cells(uint32_t ac, uint32_t sc) {
  return {{"#address-cells", cells({ac})}, {"#size-cells", cells({sc})}};
}

struct Case {
  const char* what;
  std::vector<Prop> root;
  std::vector<Node> nodes;
  uint32_t guess;
  uint32_t expected;
};

TEST(ResolveRamStart, MemoryNodes) {
  const std::vector<Case> cases = {
      {"guess inside the only region", root_cells(1, 1),
       {memory_reg(cells({0x40000000, 0x20000000}))}, 0x40000000, 0x40000000},
      {"guess inside the second entry of a node", root_cells(1, 1),
       {memory_reg(cells({0x40000000, 0x01000000, 0x88000000, 0x01000000}))}, 0x88000000, 0x88000000},
      {"no region holds the guess: lowest base rounded up to 2 MiB", root_cells(1, 1),
       {memory_reg(cells({0x80000000, 0x10000000})), memory_reg(cells({0x60100000, 0x10000000}))},
       0x08000000, 0x60200000},
      {"a region ends just below the guess", root_cells(1, 1),
       {memory_reg(cells({0x40000000, 0x08000000}))}, 0x48000000, 0x40000000},
      {"a region starts just above the guess", root_cells(1, 1),
       {memory_reg(cells({0x48000000, 0x08000000}))}, 0x47ffffff, 0x48000000},
      {"a 4 GiB size reaches past 4 GiB and holds the guess", root_cells(1, 2),
       {memory_reg(cells({0x80000000, 1, 0}))}, 0xf8000000, 0xf8000000},
      {"a size near 2^64 does not wrap the end of the region", root_cells(1, 2),
       {memory_reg(cells({0x80000000, 0xffffffff, 0xffffffff}))}, 0xf8000000, 0xf8000000},
      {"two size cells: the high cell alone gives a non-empty region", root_cells(1, 2),
       {memory_reg(cells({0x60000000, 1, 0}))}, 0x08000000, 0x60000000},
      {"two address cells: the base is the low cell", root_cells(2, 1),
       {memory_reg(cells({0, 0x60000000, 0x1000}))}, 0x08000000, 0x60000000},
      {"size 0 and an address at 4 GiB are ignored: the guess", root_cells(2, 2),
       {memory_reg(cells({0, 0x60000000, 0, 0, 1, 0x40000000, 0, 0x1000}))}, 0x08000000, 0x08000000},
      {"usable memory is read instead of reg", root_cells(1, 1),
       {memory(cells({0x80000000, 0x08000000}), cells({0x80000000, 0x40000000}))}, 0x88000000,
       0x80000000},
      {"usable memory shorter than an entry: node skipped, reg not read", root_cells(1, 1),
       {memory(cells({0x80000000}), cells({0x60000000, 0x1000}))}, 0x08000000, 0x08000000},
      {"10-byte value: one entry, trailing bytes ignored", root_cells(1, 1),
       {memory_reg(cells({0x60000000, 0x1000}) + Bytes{0x10, 0x00})}, 0x08000000, 0x60000000},
      {"value shorter than an entry: not read", root_cells(1, 1),
       {memory_reg(cells({0x40000000})), memory_reg(cells({0x60000000, 0x1000}))}, 0x08000000,
       0x60000000},
      {"memory node without usable memory or reg", root_cells(1, 1), {memory(std::nullopt, std::nullopt)},
       0x08000000, 0x08000000},
      {"only memory nodes count", root_cells(1, 1),
       {Node{{{"device_type", text("cpu")}, {"reg", cells({0x10000000, 0x1000})}}},
        Node{{{"reg", cells({0x20000000, 0x1000})}}},
        Node{{{"device_type", text("memoryx")}, {"reg", cells({0x30000000, 0x1000})}}},
        memory_reg(cells({0x60000000, 0x1000}))},
       0x08000000, 0x60000000},
      {"device_type without its NUL is not \"memory\"", root_cells(1, 1),
       {Node{{{"device_type", Bytes{'m', 'e', 'm', 'o', 'r', 'y'}}, {"reg", cells({0x60000000, 0x1000})}}}},
       0x08000000, 0x08000000},
      {"the root's cell counts hold for a nested memory node", root_cells(1, 1),
       {Node{root_cells(2, 2)}, [] {
          Node n = memory_reg(cells({0x60000000, 0x1000}));
          n.parent = 0;
          return n;
        }()},
       0x08000000, 0x60000000},
      {"root without cell counts: 1 and 1", {}, {memory_reg(cells({0x60000000, 0x1000}))}, 0x08000000,
       0x60000000},
      {"root cell counts of 2 bytes count as 1",
       {{"#address-cells", Bytes{0, 2}}, {"#size-cells", Bytes{0, 2}}},
       {memory_reg(cells({0x60000000, 0x1000}))}, 0x08000000, 0x60000000},
      {"#address-cells 3: the guess", root_cells(3, 1),
       {memory_reg(cells({0, 0, 0x60000000, 0x1000}))}, 0x08000000, 0x08000000},
      {"#size-cells 3: the guess", root_cells(1, 3),
       {memory_reg(cells({0x60000000, 0, 0, 0x1000}))}, 0x08000000, 0x08000000},
      {"#address-cells 0: the guess", root_cells(0, 1), {memory_reg(cells({0x1000}))}, 0x08000000,
       0x08000000},
      {"#size-cells 0: the guess", root_cells(1, 0), {memory_reg(cells({0x60000000}))}, 0x08000000,
       0x08000000},
      {"both cell counts 0: the guess", root_cells(0, 0), {memory_reg(cells({0x60000000}))}, 0x08000000,
       0x08000000},
      {"no memory node", root_cells(1, 1), {Node{{{"reg", cells({0x60000000, 0x1000})}}}}, 0x08000000,
       0x08000000},
      {"a lowest base of 0 stays 0", root_cells(1, 1), {memory_reg(cells({0, 0x100000}))}, 0x08000000, 0},
      {"the highest base that rounds below 4 GiB", root_cells(1, 1),
       {memory_reg(cells({0xffe00000, 0x1000}))}, 0x08000000, 0xffe00000},
      {"rounding up would pass 4 GiB: the guess", root_cells(1, 1),
       {memory_reg(cells({0xffe00001, 0x1000}))}, 0x08000000, 0x08000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = build(c.root, c.nodes);
    EXPECT_EQ(resolve_ram_start(c.guess, tree.data()), c.expected);
  }
}

TEST(ResolveRamStart, NoTree) {
  EXPECT_EQ(resolve_ram_start(0x40000000, nullptr), 0x40000000u);
  // A tag list: ATAG_CORE, then ATAG_MEM (0x60000000, 256 MiB), ATAG_NONE.
  const Bytes tags = cells({5, 0x54410001, 0, 0, 0, 4, 0x54410002, 0x10000000, 0x60000000, 0, 0});
  const Tree tag_list = copy_tree(tags.data(), tags.size());
  EXPECT_EQ(resolve_ram_start(0x08000000, tag_list.data()), 0x08000000u);
}

TEST(ResolveRamStart, MisalignedPointerIsNotRead) {
  // Any read through the pointer would fault in the inaccessible page.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* blocked = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(blocked, MAP_FAILED);
  for (size_t offset : {1, 2, 4, 7}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(resolve_ram_start(0x40000000, static_cast<uint8_t*>(blocked) + offset), 0x40000000u);
  }
  munmap(blocked, page);
}

TEST(ResolveRamStart, StructureBlockOffsetNotAMultipleOf4IsNotRead) {
  // libfdt's word loads from such a structure block would fault with the
  // MMU off.  The strings block is read byte by byte and the reserve map
  // not at all, so those may lie anywhere.
  const Tree tree = build(root_cells(1, 1), {memory_reg(cells({0x60100000, 0x1000}))});
  struct Case {
    const char* block;
    size_t field;
    uint32_t by;
    uint32_t expected;
  };
  for (const Case& c : {Case{"structure", off_struct, 1, 0x08000000}, Case{"structure", off_struct, 2, 0x08000000},
                        Case{"structure", off_struct, 3, 0x08000000}, Case{"structure", off_struct, 4, 0x60200000},
                        Case{"strings", off_strings, 1, 0x60200000}, Case{"strings", off_strings, 2, 0x60200000},
                        Case{"reserve map", off_rsvmap, 1, 0x60200000}}) {
    SCOPED_TRACE(testing::Message() << c.block << " block moved by " << c.by);
    const Tree moved = with_block_moved(tree, c.field, c.by);
    ASSERT_EQ(header_word(moved.block.get(), c.field), header_word(tree.block.get(), c.field) + c.by);
    // Still a tree libfdt takes: only the resolver turns it away.
    ASSERT_EQ(fdt_check_header(moved.data()), 0);
    ASSERT_GE(fdt_path_offset(moved.data(), "/node@0"), 0);
    EXPECT_EQ(resolve_ram_start(0x08000000, moved.data()), c.expected);
  }
}

TEST(ResolveRamStart, ThousandsOfMemoryNodes) {
  std::vector<Node> nodes(4000, memory_reg(cells({0x60000000, 0, 0x50000000, 0})));
  const Tree empty = build(root_cells(1, 1), nodes);
  EXPECT_EQ(resolve_ram_start(0x08000000, empty.data()), 0x08000000u);

  nodes.push_back(memory_reg(cells({0x70000000, 0x1000})));
  const Tree one_usable = build(root_cells(1, 1), nodes);
  EXPECT_EQ(resolve_ram_start(0x08000000, one_usable.data()), 0x70000000u);
}

TEST(ResolveRamStart, TruncatedTreeGivesGuessOrAnswer) {
  // The header's total size is all libfdt trusts, so a truncation is a tree
  // whose total size is cut, in a block of exactly that size.
  const Tree full = build(root_cells(1, 1), {Node{{{"model", text("board")}}},
                                             memory_reg(cells({0x60100000, 0x1000}))});
  ASSERT_EQ(resolve_ram_start(0x08000000, full.data()), 0x60200000u);
  for (size_t size = sizeof(fdt_header); size < full.size; ++size) {
    SCOPED_TRACE(size);
    Tree cut = copy_tree(full.data(), size);
    fdt_set_totalsize(cut.block.get(), static_cast<uint32_t>(size));
    const uint32_t result = resolve_ram_start(0x08000000, cut.data());
    EXPECT_TRUE(result == 0x08000000 || result == 0x60200000) << std::hex << result;
  }
}

TEST(RootCellCount, FirstCellOfTheRootProperty) {
  const Tree tree = build({{"#address-cells", cells({0x12345678, 9})}, {"short", Bytes{0, 0, 7}}},
                          {Node{{{"#size-cells", cells({2})}}}});
  EXPECT_EQ(root_cell_count(tree.data(), "#address-cells"), 0x12345678u);
  EXPECT_EQ(root_cell_count(tree.data(), "short"), 1u);
  // Only the root counts, not a node below it.
  EXPECT_EQ(root_cell_count(tree.data(), "#size-cells"), 1u);

  const Bytes junk(64, 0xa5);
  const Tree not_a_tree = copy_tree(junk.data(), junk.size());
  EXPECT_EQ(root_cell_count(not_a_tree.data(), "#address-cells"), 1u);
}

}  // namespace

TEST(ResolveRamStart, PropertyLengthThatStallsTheTagWalk) {
  struct Case {
    uint32_t version;
    int node;  // where the bad length goes: root (0) or the memory node
    uint32_t length;
  };
  // libfdt steps from a property tag to the tag 12 bytes + length further
  // on; a version 3 tree adds 4 bytes of padding before a long value that
  // would start at a multiple of 8.  Each of these lengths makes a step of
  // 0 bytes, on which libfdt's own walks spin without end.
  for (const Case& c : {Case{17, 0, 0xfffffff4}, Case{17, 1, 0xfffffff4}, Case{3, 0, 0xfffffff0},
                        Case{3, 1, 0xfffffff4}}) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " node " << c.node << " length "
                                    << std::hex << c.length);
    Tree tree = build(root_cells(1, 1), {memory_reg(cells({0x60000000, 0x1000}))});
    void* fdt = tree.block.get();
    const int node = c.node == 0 ? 0 : fdt_path_offset(fdt, "/node@0");
    const int prop = fdt_first_property_offset(fdt, node);
    ASSERT_GE(prop, 0);
    const uint32_t be = __builtin_bswap32(c.length);
    memcpy(static_cast<uint8_t*>(fdt) + fdt_off_dt_struct(fdt) + prop + 4, &be, 4);
    fdt_set_version(fdt, c.version);
    // In a child with an alarm, so that a walk without end fails the test
    // instead of hanging the run.
    EXPECT_EXIT(
        {
          alarm(5);
          const uint32_t result = resolve_ram_start(0x08000000, fdt);
          _exit(result == 0x08000000 || result == 0x60000000 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}
