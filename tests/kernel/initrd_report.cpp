// The initrd that /chosen names: "quarn,initrd-start" and "quarn,initrd-end",
// 64-bit big-endian each, the end one past the last byte.
#include "initrd_report.h"

namespace {

// The pointer goes straight into the tree's structure block. Null means absent, while an empty
// property has a non-null value and length 0, so it fails the 8-byte test.
struct chosen_property {
  const uint8_t* value = nullptr;
  uint32_t length = 0;
};

// Collects the two initrd properties of /chosen during the tree walk.
struct initrd_properties {
  chosen_property start_property, end_property;
  bool in_chosen = false;

  void node(uint32_t depth, const uint8_t* name, int32_t length) {
    // Set afresh at each node, so a child of /chosen clears it too; a flattened tree puts a node's
    // properties before its subnodes.
    in_chosen = depth == 1 && fdt_name_is(name, length, "chosen");
  }
  void end(uint32_t depth) {
    if (depth == 1) in_chosen = false;
  }
  void property(uint32_t depth, const uint8_t* name, int32_t name_length, const uint8_t* value,
                uint32_t length) {
    if (!in_chosen || depth != 1) return;
    // A repeated property replaces the earlier one.
    if (fdt_name_is(name, name_length, "quarn,initrd-start")) start_property = {value, length};
    if (fdt_name_is(name, name_length, "quarn,initrd-end")) end_property = {value, length};
  }
};

}  // namespace

void report_initrd(report& out, const fdt_blocks& tree) {
  initrd_properties found;
  // A walk that fails partway prints nothing, even when both properties were already found.
  if (!fdt_walk(tree, found)) return;
  const chosen_property& start = found.start_property;
  const chosen_property& end = found.end_property;
  if (start.value == nullptr && end.value == nullptr) return;

  const char* bad = nullptr;
  uint32_t first = 0, last = 0;
  // The order matters: presence, then length, must hold before the loads below.
  if (start.value == nullptr) {
    bad = "no quarn,initrd-start";
  } else if (end.value == nullptr) {
    bad = "no quarn,initrd-end";
  } else if (start.length != 8 || end.length != 8) {
    bad = "not 8 bytes";
  } else if (load_be32(start.value) != 0 || load_be32(end.value) != 0) {
    bad = "above 4 GiB";
  } else {
    first = load_be32(start.value + 4);
    last = load_be32(end.value + 4);
    // Tested first so that the subtraction cannot wrap. Equal addresses pass as an empty initrd,
    // whose crc is 0x00000000.
    if (last < first) bad = "end before start";
    else if (last - first > initrd_report_max_size) bad = "too large";
  }
  begin_line(out);
  if (bad) {
    put_text(out, "initrd bad ");
    put_text(out, bad);
  } else {
    put_text(out, "initrd start=");
    put_hex(out, first);
    put_text(out, " end=");
    put_hex(out, last);
    put_text(out, " crc=");
    put_hex(out, crc32(reinterpret_cast<const uint8_t*>(uintptr_t(first)), last - first));
  }
  end_line(out);
}
