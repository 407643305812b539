// Test kernel: the configuration tables of the UEFI system table that the
// boot stub records in /chosen, read the way a kernel finds them after the
// hand-over.  The system table is at its physical address; the stub has
// normally given the runtime regions virtual addresses, so the system
// table's ConfigurationTable pointer may be virtual and is translated
// through the final memory map the stub recorded.  The VendorTable
// pointers in the entries are physical.
//
// Nothing is read that the recorded memory map does not describe as memory
// (memory-mapped I/O excluded), and every count is bounded before use: a
// broken table gives an "efi bad" line, never a fault.

#include "efi_tables_report.h"

#include <stdint.h>

namespace {

// 32-bit EFI_SYSTEM_TABLE.
constexpr uint64_t system_table_signature = 0x5453595320494249;  // "IBI SYST"
constexpr uint32_t system_table_count_offset = 64;               // NumberOfTableEntries
constexpr uint32_t system_table_tables_offset = 68;              // ConfigurationTable
constexpr uint32_t system_table_size = 72;

// EFI_CONFIGURATION_TABLE: VendorGuid, then a 32-bit VendorTable.
constexpr uint32_t config_entry_size = 20;
constexpr uint32_t max_config_entries = 1024;
constexpr uint32_t table_bytes_shown = 64;

// EFI_MEMORY_DESCRIPTOR.
constexpr uint32_t descriptor_min_size = 40;
constexpr uint32_t descriptor_max_size = 4096;
constexpr uint32_t max_map_size = 0x100000;
constexpr uint32_t memory_mapped_io = 11;
constexpr uint32_t memory_mapped_io_port_space = 12;
constexpr uint64_t memory_runtime = 1ull << 63;
constexpr uint32_t page_shift = 12;

// A /chosen property the stub writes for the kernel, as the walk found it.
struct chosen_value {
  const uint8_t* value;  // nullptr when absent
  uint32_t length;
};

// Built by code, field by field: an initialiser holding pointers would be
// data that needs fixing up for the load address.
struct efi_chosen {
  chosen_value system_table;
  chosen_value map_start;
  chosen_value map_size;
  chosen_value desc_size;
  bool in_chosen;
  bool chosen_done;

  void node(uint32_t depth, const uint8_t* name, int32_t length) {
    if (depth == 1 && !chosen_done && fdt_name_is(name, length, "chosen")) in_chosen = true;
  }
  void end(uint32_t depth) {
    if (depth == 1 && in_chosen) {
      in_chosen = false;
      chosen_done = true;
    }
  }
  void property(uint32_t depth, const uint8_t* name, int32_t name_length, const uint8_t* value,
                uint32_t length) {
    if (!in_chosen || depth != 1) return;
    chosen_value* found = nullptr;
    if (fdt_name_is(name, name_length, "quarn,uefi-system-table")) found = &system_table;
    else if (fdt_name_is(name, name_length, "quarn,uefi-mmap-start")) found = &map_start;
    else if (fdt_name_is(name, name_length, "quarn,uefi-mmap-size")) found = &map_size;
    else if (fdt_name_is(name, name_length, "quarn,uefi-mmap-desc-size")) found = &desc_size;
    if (found) *found = {value, length};
  }
};

bool has_length(const chosen_value& property, uint32_t length) {
  return property.value != nullptr && property.length == length;
}

// The final memory map, as the stub recorded it.
struct memory_map {
  const uint8_t* base;
  uint32_t size;
  uint32_t descriptor_size;
};

bool efi_bad(report& out, const char* reason) {
  begin_line(out);
  put_text(out, "efi bad ");
  put_text(out, reason);
  end_line(out);
  return false;
}

uint64_t region_end(const uint8_t* descriptor, uint64_t start) {
  uint64_t pages = load_le64(descriptor + 24);
  uint64_t bytes = pages > (UINT64_MAX >> page_shift) ? UINT64_MAX : pages << page_shift;
  return bytes > UINT64_MAX - start ? UINT64_MAX : start + bytes;
}

// Whether every byte of [address, address + length) lies in memory the map
// describes, possibly across adjacent descriptors.
bool mapped(const memory_map& map, uint64_t address, uint32_t length) {
  uint64_t at = address;
  uint64_t end = address + length;
  // Each round moves `at` past one whole descriptor, so the rounds are at
  // most the descriptors in the map.
  for (uint32_t round = 0; at < end && round * map.descriptor_size < map.size; ++round) {
    bool moved = false;
    for (uint32_t offset = 0; offset < map.size && !moved; offset += map.descriptor_size) {
      const uint8_t* descriptor = map.base + offset;
      uint32_t type = load_le32(descriptor);
      if (type == memory_mapped_io || type == memory_mapped_io_port_space) continue;
      uint64_t start = load_le64(descriptor + 8);
      uint64_t stop = region_end(descriptor, start);
      if (start <= at && at < stop) {
        at = stop;
        moved = true;
      }
    }
    if (!moved) return false;
  }
  return at >= end;
}

// The physical address of `pointer`, a virtual address inside the range of
// a runtime descriptor that received one, or a physical address already.
// A VirtualStart of 0 means no virtual mapping (the stub clears them when
// SetVirtualAddressMap fails).
uint64_t physical(const memory_map& map, uint32_t pointer) {
  for (uint32_t offset = 0; offset < map.size; offset += map.descriptor_size) {
    const uint8_t* descriptor = map.base + offset;
    if (!(load_le64(descriptor + 32) & memory_runtime)) continue;
    uint64_t virtual_start = load_le64(descriptor + 16);
    if (virtual_start == 0) continue;
    if (virtual_start <= pointer && pointer < region_end(descriptor, virtual_start))
      return load_le64(descriptor + 8) + (pointer - virtual_start);
  }
  return pointer;
}

// Canonical text of a GUID: the first three fields are little-endian in
// memory, the last eight bytes are printed in memory order.
void put_guid(report& out, const uint8_t* guid) {
  put_hex_digits(out, load_le32(guid), 8);
  put_char(out, '-');
  put_hex_digits(out, load_le16(guid + 4), 4);
  put_char(out, '-');
  put_hex_digits(out, load_le16(guid + 6), 4);
  put_char(out, '-');
  for (uint32_t i = 8; i < 16; ++i) {
    if (i == 10) put_char(out, '-');
    put_hex_digits(out, guid[i], 2);
  }
}

const uint8_t* at_address(uint64_t address) { return reinterpret_cast<const uint8_t*>(uintptr_t(address)); }

// The recorded memory map, or false after an "efi bad" line.
bool recorded_map(report& out, const efi_chosen& chosen, memory_map& map) {
  if (!has_length(chosen.map_start, 8) || !has_length(chosen.map_size, 4) || !has_length(chosen.desc_size, 4))
    return efi_bad(out, "memory map properties missing or of the wrong length");
  uint32_t high = load_be32(chosen.map_start.value);
  uint32_t start = load_be32(chosen.map_start.value + 4);
  uint32_t size = load_be32(chosen.map_size.value);
  uint32_t descriptor_size = load_be32(chosen.desc_size.value);
  if (high != 0 || start == 0) return efi_bad(out, "memory map address");
  if (descriptor_size < descriptor_min_size || descriptor_size > descriptor_max_size || descriptor_size % 8)
    return efi_bad(out, "memory map descriptor size");
  if (size == 0 || size > max_map_size || size > UINT32_MAX - start) return efi_bad(out, "memory map size");
  // Whole descriptors only: the walks step by the descriptor size.
  uint32_t whole = 0;
  while (size - whole >= descriptor_size) whole += descriptor_size;
  if (whole != size) return efi_bad(out, "memory map size not a multiple of the descriptor size");
  map = {at_address(start), size, descriptor_size};
  return true;
}

void report_tables(report& out, const efi_chosen& chosen) {
  memory_map map;
  if (!recorded_map(out, chosen, map)) return;
  if (load_be32(chosen.system_table.value) != 0) {
    efi_bad(out, "system table above 4 GiB");
    return;
  }
  uint32_t system_table = load_be32(chosen.system_table.value + 4);
  if (system_table == 0 || !mapped(map, system_table, system_table_size)) {
    efi_bad(out, "system table outside the memory map");
    return;
  }
  const uint8_t* st = at_address(system_table);
  if (load_le64(st) != system_table_signature) {
    efi_bad(out, "system table signature");
    return;
  }
  uint32_t count = load_le32(st + system_table_count_offset);
  begin_line(out);
  put_text(out, "efi tables count=");
  put_hex(out, count);
  end_line(out);
  if (count == 0) return;
  if (count > max_config_entries) {
    efi_bad(out, "table count");
    return;
  }
  uint64_t tables = physical(map, load_le32(st + system_table_tables_offset));
  if (tables > UINT32_MAX - count * config_entry_size || !mapped(map, tables, count * config_entry_size)) {
    efi_bad(out, "configuration table outside the memory map");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = at_address(tables + i * config_entry_size);
    uint32_t vendor_table = load_le32(entry + 16);
    begin_line(out);
    if (vendor_table == 0 || !mapped(map, vendor_table, table_bytes_shown)) {
      put_text(out, "efi bad table ");
      put_guid(out, entry);
      put_text(out, " addr=");
      put_hex(out, vendor_table);
      put_text(out, " outside the memory map");
    } else {
      put_text(out, "efi table ");
      put_guid(out, entry);
      put_text(out, " addr=");
      put_hex(out, vendor_table);
      put_text(out, " bytes=");
      const uint8_t* bytes = at_address(vendor_table);
      for (uint32_t b = 0; b < table_bytes_shown; ++b) put_hex_digits(out, bytes[b], 2);
    }
    end_line(out);
  }
}

}  // namespace

void report_efi_tables(report& out, const fdt_blocks& tree) {
  efi_chosen chosen;
  chosen.system_table = chosen.map_start = chosen.map_size = chosen.desc_size = {nullptr, 0};
  chosen.in_chosen = chosen.chosen_done = false;
  if (!fdt_walk(tree, chosen)) {
    efi_bad(out, "device tree");
    return;
  }
  if (chosen.system_table.value == nullptr) return;
  if (!has_length(chosen.system_table, 8)) {
    efi_bad(out, "quarn,uefi-system-table of the wrong length");
    return;
  }
  report_tables(out, chosen);
}
