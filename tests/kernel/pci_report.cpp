// Test kernel: PCI configuration space read through the ECAM window of the
// first node compatible with "pci-host-ecam-generic", as the kernel's
// generic host driver finds it: the window is the node's first "reg" entry
// (in its parent's #address-cells and #size-cells) and covers the buses of
// its "bus-range" (0-255 when absent), 1 MiB per bus from the range's first
// bus.  With the MMU off the window must lie below 4 GiB.
//
// Every function present on those buses gives one line with its IDs, class
// and command register, the state the firmware and the boot stub left it
// in; functions 1-7 are looked at only when function 0 is multi-function.

#include "pci_report.h"

#include <stdint.h>

namespace {

constexpr uint32_t max_depth = 16;
constexpr uint32_t bus_shift = 20, device_shift = 15, function_shift = 12;
constexpr uint32_t config_id = 0x00;       // device ID << 16 | vendor ID
constexpr uint32_t config_command = 0x04;  // status << 16 | command
constexpr uint32_t config_class = 0x08;    // class code << 8 | revision
constexpr uint32_t config_header = 0x0c;   // header type in bits 16-23
constexpr uint32_t header_multi_function = 0x80;
constexpr uint32_t header_type_bridge = 1;

// The ECAM host bridge as the walk found it.
struct ecam_node {
  const uint8_t* reg;
  uint32_t reg_length;
  const uint8_t* bus_range;
  uint32_t bus_range_length;
  uint32_t address_cells;  // the parent's, for "reg"
  uint32_t size_cells;
};

// Finds the first node compatible with "pci-host-ecam-generic".  Its
// properties come before its children, so a node is judged when the next
// node begins or it ends.  Fields are set by code: an initialiser holding
// pointers would be data needing fix-up.
struct ecam_finder {
  uint32_t address_cells[max_depth];  // of the open node at each depth
  uint32_t size_cells[max_depth];
  uint32_t too_deep;                  // nodes open below max_depth
  ecam_node current;                  // properties of the node begun last
  bool current_matches;
  bool current_open;
  bool found;
  ecam_node result;

  void settle() {
    if (current_open && current_matches && !found) {
      found = true;
      result = current;
    }
    current_open = false;
  }
  void node(uint32_t depth, const uint8_t*, int32_t) {
    settle();
    if (depth >= max_depth) {
      ++too_deep;
      return;
    }
    // A node without these properties gives its children the defaults.
    address_cells[depth] = 2;
    size_cells[depth] = 1;
    current_open = depth > 0;
    current_matches = false;
    current = {nullptr, 0, nullptr, 0, depth > 0 ? address_cells[depth - 1] : 2,
               depth > 0 ? size_cells[depth - 1] : 1};
  }
  void end(uint32_t depth) {
    settle();
    if (depth >= max_depth) --too_deep;
  }
  void property(uint32_t depth, const uint8_t* name, int32_t name_length, const uint8_t* value,
                uint32_t length) {
    if (depth >= max_depth) return;
    if (fdt_name_is(name, name_length, "#address-cells") && length == 4) address_cells[depth] = load_be32(value);
    if (fdt_name_is(name, name_length, "#size-cells") && length == 4) size_cells[depth] = load_be32(value);
    if (!current_open) return;
    if (fdt_name_is(name, name_length, "compatible")) {
      // A list of NUL-terminated strings.
      for (uint32_t at = 0; at < length;) {
        int32_t entry = fdt_name_length(value, length, at);
        if (entry < 0) break;
        if (fdt_name_is(value + at, entry, "pci-host-ecam-generic")) current_matches = true;
        at += uint32_t(entry) + 1;
      }
    } else if (fdt_name_is(name, name_length, "reg")) {
      current.reg = value;
      current.reg_length = length;
    } else if (fdt_name_is(name, name_length, "bus-range")) {
      current.bus_range = value;
      current.bus_range_length = length;
    }
  }
};

bool pci_bad(report& out, const char* reason) {
  begin_line(out);
  put_text(out, "pci bad ");
  put_text(out, reason);
  end_line(out);
  return false;
}

// A number of 1 or 2 cells; false for more cells than 64 bits hold.
bool read_cells(const uint8_t* value, uint32_t cells, uint64_t& number) {
  if (cells == 1) number = load_be32(value);
  else if (cells == 2) number = uint64_t(load_be32(value)) << 32 | load_be32(value + 4);
  else return false;
  return true;
}

uint32_t config_read(uint32_t function_base, uint32_t offset) {
  // Aligned word reads of device memory: ECAM takes them, and the MMU is
  // off, so they go out in program order.
  return *reinterpret_cast<volatile const uint32_t*>(uintptr_t(function_base + offset));
}

// One line for the function, or false when no function answers there.
bool report_function(report& out, uint32_t base, uint32_t bus, uint32_t device, uint32_t function,
                     uint32_t& header) {
  uint32_t id = config_read(base, config_id);
  if ((id & 0xffff) == 0xffff || (id & 0xffff) == 0) return false;
  uint32_t command = config_read(base, config_command) & 0xffff;
  uint32_t class_code = config_read(base, config_class) >> 8;
  header = config_read(base, config_header) >> 16 & 0xff;
  begin_line(out);
  put_text(out, "pci ");
  put_hex_digits(out, bus, 2);
  put_char(out, ':');
  put_hex_digits(out, device, 2);
  put_char(out, '.');
  put_hex_digits(out, function, 1);
  put_text(out, " id=");
  put_hex_digits(out, id & 0xffff, 4);
  put_char(out, ':');
  put_hex_digits(out, id >> 16, 4);
  put_text(out, " class=");
  put_hex_digits(out, class_code, 6);
  put_text(out, " command=0x");
  put_hex_digits(out, command, 4);
  if ((header & 0x7f) == header_type_bridge) put_text(out, " bridge");
  end_line(out);
  return true;
}

void scan(report& out, uint32_t window, uint32_t first_bus, uint32_t last_bus) {
  for (uint32_t bus = first_bus; bus <= last_bus; ++bus) {
    for (uint32_t device = 0; device < 32; ++device) {
      for (uint32_t function = 0; function < 8; ++function) {
        uint32_t base = window + ((bus - first_bus) << bus_shift) + (device << device_shift) +
                        (function << function_shift);
        uint32_t header = 0;
        bool present = report_function(out, base, bus, device, function, header);
        if (function == 0 && (!present || !(header & header_multi_function))) break;
      }
    }
  }
}

}  // namespace

void report_pci(report& out, const fdt_blocks& tree) {
  ecam_finder finder;
  finder.too_deep = 0;
  finder.current_open = finder.current_matches = finder.found = false;
  finder.result = finder.current = {nullptr, 0, nullptr, 0, 2, 1};
  if (!fdt_walk(tree, finder)) {
    pci_bad(out, "device tree");
    return;
  }
  if (!finder.found) return;
  const ecam_node& node = finder.result;
  uint64_t address = 0, size = 0;
  uint32_t entry_cells = node.address_cells + node.size_cells;
  if (node.reg == nullptr || node.address_cells > 2 || node.size_cells > 2 || node.reg_length < 4 * entry_cells ||
      !read_cells(node.reg, node.address_cells, address) ||
      !read_cells(node.reg + 4 * node.address_cells, node.size_cells, size)) {
    pci_bad(out, "ECAM reg");
    return;
  }
  uint32_t first_bus = 0, last_bus = 255;
  if (node.bus_range) {
    if (node.bus_range_length != 8) {
      pci_bad(out, "bus-range");
      return;
    }
    first_bus = load_be32(node.bus_range);
    last_bus = load_be32(node.bus_range + 4);
    if (first_bus > last_bus || last_bus > 255) {
      pci_bad(out, "bus-range");
      return;
    }
  }
  begin_line(out);
  put_text(out, "pci ecam=0x");
  put_hex_digits(out, uint32_t(address >> 32), 8);
  put_hex_digits(out, uint32_t(address), 8);
  put_text(out, " size=0x");
  put_hex_digits(out, uint32_t(size >> 32), 8);
  put_hex_digits(out, uint32_t(size), 8);
  put_text(out, " buses=");
  put_hex_digits(out, first_bus, 2);
  put_char(out, '-');
  put_hex_digits(out, last_bus, 2);
  end_line(out);
  uint64_t needed = uint64_t(last_bus - first_bus + 1) << bus_shift;
  if (size < needed) {
    pci_bad(out, "ECAM window smaller than its bus range");
    return;
  }
  if (address > UINT32_MAX || needed > UINT32_MAX - address + 1) {
    // Not broken, only out of reach: QEMU's virt puts the window there
    // when no firmware runs.
    put_line(out, "pci unreachable above 4 GiB");
    return;
  }
  scan(out, uint32_t(address), first_bus, last_bus);
}
