// Test kernel: the payload every boot test enters.  It reports what it was
// handed over ARM semihosting and ends the run: SYS_EXIT with
// ADP_Stopped_ApplicationExit (QEMU exits 0) when every check passes, with
// ADP_Stopped_RunTimeErrorUnknown (QEMU exits 1) otherwise.
//
// Report format.  Every line starts with "TEST-KERNEL: "; numbers are hex,
// "0x" and 8 digits unless shown otherwise.  Lines come in this order:
//
//   TEST-KERNEL: r0=0x00000000 r1=0xffffffff r2=0x48000000
//   TEST-KERNEL: mode=svc sctlr.m=0 sctlr.c=0
//       mode is "svc", "hyp" or the CPSR mode field as 0x and 2 digits.  In
//       HYP mode the line goes on with " hsctlr.m=0 hsctlr.c=0".  In user
//       mode the registers cannot be read: "sctlr.m=? sctlr.c=?".
//   TEST-KERNEL: load=0x40008000
//       the running address of the kernel's first byte.
//   TEST-KERNEL: crc=ok 0x1234abcd
//   TEST-KERNEL: crc=BAD stored=0x1234abcd computed=0x89abcdef
//       CRC-32 of the file after its header against the value in the header.
//   Then, by what r2 points at, one of three groups:
//   a flattened device tree:
//     TEST-KERNEL: dtb totalsize=0x00100000
//     TEST-KERNEL: dtb rsvmap entries=0x00000000  entries before the
//                                               terminating one
//     TEST-KERNEL: dtb chosen NAME=VALUE        one line per /chosen property
//         VALUE is "text" for NUL-terminated printable text (longer text is
//         cut after 2048 characters and followed by ...), 32-bit big-endian
//         cells "0x00000000 0x48000000" when the length is a multiple of 4
//         (at most 64, then " ..."), otherwise bytes "[01 02 03]" (at most
//         256, then " ..." before the "]"), and nothing for an empty value.
//         Bytes of the name outside 0x21-0x7e print as '?'.
//     TEST-KERNEL: dtb chosen absent            the tree has no /chosen
//     TEST-KERNEL: initrd start=0x... end=0x... crc=0x...
//                                               when /chosen names an initrd:
//                                               see initrd_report.h
//     TEST-KERNEL: dtb bad REASON               the tree is broken; reading
//                                               stops there
//     then, when /chosen holds "quarn,uefi-system-table" (the UEFI road):
//     TEST-KERNEL: efi tables count=0x0000000a  NumberOfTableEntries
//     TEST-KERNEL: efi table 3b95aa31-3793-434b-8667-c8070892e05e addr=0x5f8b1018 bytes=HEX
//         one line per configuration table entry, in table order: the GUID
//         in canonical text, the VendorTable address and the first 64 bytes
//         there as 128 lowercase hex digits.
//     TEST-KERNEL: efi bad REASON               the system table, the
//         recorded memory map or an entry cannot be read safely; for one
//         entry the line is "efi bad table GUID addr=0x... outside the
//         memory map" and the next entry follows.
//     then, when the tree has a node compatible with "pci-host-ecam-generic":
//     TEST-KERNEL: pci ecam=0x000000003f000000 size=0x0000000001000000 buses=00-0f
//         the window ("reg") and the buses ("bus-range") it covers.
//     TEST-KERNEL: pci 00:02.0 id=1af4:1000 class=020000 command=0x0007
//         one line per function present, bus:device.function, vendor:device
//         IDs, class code and command register (bit 2: bus-master enable);
//         a type-1 header (a bridge) adds " bridge".
//     TEST-KERNEL: pci unreachable above 4 GiB  the window is not below 4 GiB
//     TEST-KERNEL: pci bad REASON               the node's properties are
//                                               unusable
//   a tag list (ATAG_CORE at r2 + 4):
//     TEST-KERNEL: atag tag=0x54410001 size=0x00000005   one line per tag
//         ATAG_MEM adds " mem size=0x08000000 start=0x00000000", ATAG_CMDLINE
//         adds " cmdline="text"" (bytes outside 0x20-0x7e as '?').
//     TEST-KERNEL: atag end                     the terminating tag
//     TEST-KERNEL: atag bad REASON              the list is broken
//   neither:
//     TEST-KERNEL: params none
//   TEST-KERNEL: PASS
//   TEST-KERNEL: FAIL r0 mode sctlr hsctlr crc r2
//       the last line; FAIL names the failed checks, in this order:
//       r0 is not 0; mode is neither SVC nor HYP; SCTLR.M or SCTLR.C set
//       (or unreadable); in HYP mode HSCTLR.M or HSCTLR.C set; CRC mismatch;
//       r2 points at neither a valid device tree nor a valid tag list.
//   A header whose size word is implausible ends the run before all of this
//   with the single line "TEST-KERNEL: FAIL header".
//
// Reads of the tree and the tag list are byte loads, bounded by the tree's
// own sizes and block offsets, or by 64 KiB and 64 tags for a tag list:
// with the MMU off an unaligned word load faults on older processors, and a
// hostile tree must not make the kernel read past it or loop.
//
// Built for ARMv4, freestanding, position independent without a GOT: every
// address comes from the program counter.

#include <stddef.h>
#include <stdint.h>

#include "initrd_report.h"
#include "efi_tables_report.h"
#include "fdt_walk.h"
#include "kernel_report.h"
#include "pci_report.h"
#include "test_kernel_layout.h"

namespace {

// What the entry code saw, in the order it pushes them.
struct entry_state {
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t cpsr;
  uint32_t load;  // running address of the first byte
};

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_user = 0x10;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t sctlr_m = 1u << 0;  // MMU or protection unit enable
constexpr uint32_t sctlr_c = 1u << 2;  // data cache enable

constexpr uint32_t adp_stopped_application_exit = 0x20026;
constexpr uint32_t adp_stopped_run_time_error = 0x20023;

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t fdt_begin_node = 1;
constexpr uint32_t fdt_end_node = 2;
constexpr uint32_t fdt_prop = 3;
constexpr uint32_t fdt_nop = 4;
constexpr uint32_t fdt_end = 9;
constexpr uint32_t fdt_header_size = 40;       // up to size_dt_struct (version 17)
constexpr uint32_t fdt_header_size_v16 = 36;   // up to size_dt_strings
constexpr uint32_t fdt_max_total_size = 0x01000000;
constexpr uint32_t fdt_rsvmap_entry_size = 16;     // u64 address, u64 size

constexpr uint32_t atag_none = 0x00000000;
constexpr uint32_t atag_core = 0x54410001;
constexpr uint32_t atag_mem = 0x54410002;
constexpr uint32_t atag_cmdline = 0x54410009;
constexpr uint32_t atag_max_bytes = 0x10000;
constexpr uint32_t atag_max_tags = 64;

constexpr uint32_t max_string_chars = 2048;
constexpr uint32_t max_cells = 64;
constexpr uint32_t max_bytes = 256;

[[noreturn]] void semihost_exit(uint32_t reason) {
  for (;;) semihost_call(semihost_sys_exit, reason);
}

uint32_t read_sctlr() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
  return value;
}

uint32_t read_hsctlr() {
  uint32_t value;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// Bits of the failed checks, in the order the FAIL line names them.
enum check : uint32_t {
  check_r0 = 1u << 0,
  check_mode = 1u << 1,
  check_sctlr = 1u << 2,
  check_hsctlr = 1u << 3,
  check_crc = 1u << 4,
  check_r2 = 1u << 5,
};

const char* check_name(uint32_t bit) {
  switch (bit) {
    case check_r0: return "r0";
    case check_mode: return "mode";
    case check_sctlr: return "sctlr";
    case check_hsctlr: return "hsctlr";
    case check_crc: return "crc";
    default: return "r2";
  }
}

// Returns the failed checks among mode, sctlr and hsctlr.
uint32_t report_processor_state(report& out, uint32_t cpsr) {
  uint32_t failed = 0;
  uint32_t mode = cpsr & mode_mask;
  begin_line(out);
  put_text(out, "mode=");
  if (mode == mode_svc) {
    put_text(out, "svc");
  } else if (mode == mode_hyp) {
    put_text(out, "hyp");
  } else {
    put_text(out, "0x");
    put_hex_digits(out, mode, 2);
    failed |= check_mode;
  }
  if (mode == mode_user) {
    put_text(out, " sctlr.m=? sctlr.c=?");
    failed |= check_sctlr;
  } else {
    uint32_t sctlr = read_sctlr();
    put_text(out, sctlr & sctlr_m ? " sctlr.m=1" : " sctlr.m=0");
    put_text(out, sctlr & sctlr_c ? " sctlr.c=1" : " sctlr.c=0");
    if (sctlr & (sctlr_m | sctlr_c)) failed |= check_sctlr;
  }
  if (mode == mode_hyp) {
    uint32_t hsctlr = read_hsctlr();
    put_text(out, hsctlr & sctlr_m ? " hsctlr.m=1" : " hsctlr.m=0");
    put_text(out, hsctlr & sctlr_c ? " hsctlr.c=1" : " hsctlr.c=0");
    if (hsctlr & (sctlr_m | sctlr_c)) failed |= check_hsctlr;
  }
  end_line(out);
  return failed;
}

bool report_crc(report& out, uint32_t load) {
  const uint8_t* image = reinterpret_cast<const uint8_t*>(uintptr_t(load));
  // The entry code has checked the size word; the header is word aligned.
  uint32_t file_size = *reinterpret_cast<const uint32_t*>(image + TEST_KERNEL_FILE_SIZE_OFFSET);
  uint32_t stored = *reinterpret_cast<const uint32_t*>(image + TEST_KERNEL_CRC_OFFSET);
  uint32_t computed = crc32(image + TEST_KERNEL_HEADER_SIZE, file_size - TEST_KERNEL_HEADER_SIZE);
  begin_line(out);
  if (computed == stored) {
    put_text(out, "crc=ok ");
    put_hex(out, computed);
  } else {
    put_text(out, "crc=BAD stored=");
    put_hex(out, stored);
    put_text(out, " computed=");
    put_hex(out, computed);
  }
  end_line(out);
  return computed == stored;
}

// One property value of /chosen, as the format above describes.
void put_property_value(report& out, const uint8_t* value, uint32_t length) {
  if (length == 0) return;
  bool text = value[length - 1] == 0;
  for (uint32_t i = 0; text && i + 1 < length; ++i) text = printable(value[i]);
  if (text) {
    put_char(out, '"');
    uint32_t shown = length - 1 < max_string_chars ? length - 1 : max_string_chars;
    for (uint32_t i = 0; i < shown; ++i) put_char(out, char(value[i]));
    put_char(out, '"');
    if (shown < length - 1) put_text(out, "...");
  } else if (length % 4 == 0) {
    uint32_t cells = length / 4;
    for (uint32_t i = 0; i < cells && i < max_cells; ++i) {
      if (i) put_char(out, ' ');
      put_hex(out, load_be32(value + 4 * i));
    }
    if (cells > max_cells) put_text(out, " ...");
  } else {
    put_char(out, '[');
    for (uint32_t i = 0; i < length && i < max_bytes; ++i) {
      if (i) put_char(out, ' ');
      put_hex_digits(out, value[i], 2);
    }
    if (length > max_bytes) put_text(out, " ...");
    put_char(out, ']');
  }
}

// Length of the NUL-terminated string at block[offset], or -1 when no NUL
// comes before block[size].
int32_t bounded_strlen(const uint8_t* block, uint32_t size, uint32_t offset) {
  for (uint32_t i = offset; i < size; ++i)
    if (block[i] == 0) return int32_t(i - offset);
  return -1;
}

bool names_equal(const uint8_t* name, int32_t length, const char* expected) {
  int32_t i = 0;
  for (; i < length; ++i)
    if (expected[i] == '\0' || name[i] != uint8_t(expected[i])) return false;
  return expected[i] == '\0';
}

bool dtb_bad(report& out, const char* reason) {
  begin_line(out);
  put_text(out, "dtb bad ");
  put_text(out, reason);
  end_line(out);
  return false;
}

// Checks the whole structure block of the tree at base and prints the
// properties of /chosen.  Returns whether the tree is valid.  Each step of
// the walk moves at least one token forward and every read is checked
// against the block it belongs to, so no tree makes it loop or read outside.
bool report_device_tree(report& out, const uint8_t* base) {
  uint32_t total_size = load_be32(base + 4);
  begin_line(out);
  put_text(out, "dtb totalsize=");
  put_hex(out, total_size);
  end_line(out);

  // Nothing beyond totalsize is read, the header's own fields included.
  if (total_size < fdt_header_size_v16 || total_size > fdt_max_total_size ||
      uintptr_t(base) > UINTPTR_MAX - total_size)
    return dtb_bad(out, "totalsize");
  uint32_t version = load_be32(base + 20);
  uint32_t last_compatible = load_be32(base + 24);
  if (version < 16 || last_compatible > 17) return dtb_bad(out, "version");
  uint32_t header_size = version >= 17 ? fdt_header_size : fdt_header_size_v16;
  if (total_size < header_size) return dtb_bad(out, "totalsize");
  uint32_t struct_offset = load_be32(base + 8);
  uint32_t strings_offset = load_be32(base + 12);
  uint32_t strings_size = load_be32(base + 32);
  if (strings_offset < header_size || strings_offset > total_size ||
      strings_size > total_size - strings_offset)
    return dtb_bad(out, "strings block");
  if (struct_offset < header_size || struct_offset > total_size || struct_offset % 4)
    return dtb_bad(out, "structure block");
  uint32_t struct_size = version >= 17 ? load_be32(base + 36) : total_size - struct_offset;
  if (struct_size > total_size - struct_offset) return dtb_bad(out, "structure block");

  // The reserve map: 16-byte (address, size) entries up to one of all
  // zeros, every entry inside totalsize.
  uint32_t rsvmap_offset = load_be32(base + 16);
  if (rsvmap_offset < header_size || rsvmap_offset > total_size || rsvmap_offset % 8)
    return dtb_bad(out, "reserve map");
  uint32_t rsvmap_entries = 0;
  for (uint32_t at = rsvmap_offset;; at += fdt_rsvmap_entry_size, ++rsvmap_entries) {
    if (total_size - at < fdt_rsvmap_entry_size) return dtb_bad(out, "reserve map");
    bool terminator = true;
    for (uint32_t i = 0; i < fdt_rsvmap_entry_size; ++i) terminator &= base[at + i] == 0;
    if (terminator) break;
  }
  begin_line(out);
  put_text(out, "dtb rsvmap entries=");
  put_hex(out, rsvmap_entries);
  end_line(out);

  const uint8_t* block = base + struct_offset;
  const uint8_t* strings = base + strings_offset;
  uint32_t pos = 0;
  uint32_t depth = 0;         // nodes open before the current token
  uint32_t chosen_depth = 0;  // depth of the properties of /chosen, 0 if not inside
  bool root_seen = false;
  bool chosen_seen = false;
  for (;;) {
    if (pos > struct_size || struct_size - pos < 4) return dtb_bad(out, "no FDT_END");
    uint32_t token = load_be32(block + pos);
    pos += 4;
    if (token == fdt_begin_node) {
      if (depth == 0 && root_seen) return dtb_bad(out, "second root node");
      int32_t name_length = bounded_strlen(block, struct_size, pos);
      if (name_length < 0) return dtb_bad(out, "node name");
      if (depth == 1 && !chosen_seen && names_equal(block + pos, name_length, "chosen")) {
        chosen_seen = true;
        chosen_depth = 2;
      }
      root_seen = true;
      ++depth;
      pos = (pos + uint32_t(name_length) + 1 + 3) & ~3u;
    } else if (token == fdt_end_node) {
      if (depth == 0) return dtb_bad(out, "FDT_END_NODE outside a node");
      if (depth == chosen_depth) chosen_depth = 0;
      --depth;
    } else if (token == fdt_prop) {
      if (depth == 0) return dtb_bad(out, "property outside a node");
      if (struct_size - pos < 8) return dtb_bad(out, "property header");
      uint32_t length = load_be32(block + pos);
      uint32_t name_offset = load_be32(block + pos + 4);
      pos += 8;
      if (length > struct_size - pos) return dtb_bad(out, "property length");
      int32_t name_length = bounded_strlen(strings, strings_size, name_offset);
      if (name_length < 0) return dtb_bad(out, "property name");
      if (depth == chosen_depth) {
        begin_line(out);
        put_text(out, "dtb chosen ");
        const uint8_t* name = strings + name_offset;
        for (int32_t i = 0; i < name_length; ++i)
          put_char(out, name[i] > 0x20 && name[i] < 0x7f ? char(name[i]) : '?');
        put_char(out, '=');
        put_property_value(out, block + pos, length);
        end_line(out);
      }
      pos = (pos + length + 3) & ~3u;
    } else if (token == fdt_nop) {
      // nothing
    } else if (token == fdt_end) {
      if (!root_seen) return dtb_bad(out, "no root node");
      if (depth != 0) return dtb_bad(out, "unclosed node");
      break;
    } else {
      return dtb_bad(out, "unknown token");
    }
  }
  if (!chosen_seen) put_line(out, "dtb chosen absent");
  return true;
}

bool atag_bad(report& out, const char* reason) {
  begin_line(out);
  put_text(out, "atag bad ");
  put_text(out, reason);
  end_line(out);
  return false;
}

// Walks the tag list at base up to its terminating tag, within the first
// 64 KiB and 64 tags.  Returns whether the list is valid.
bool report_tag_list(report& out, const uint8_t* base) {
  uint32_t limit = atag_max_bytes;
  if (uintptr_t(base) > UINTPTR_MAX - limit) limit = uint32_t(UINTPTR_MAX - uintptr_t(base));
  uint32_t pos = 0;
  for (uint32_t count = 0;; ++count) {
    if (count == atag_max_tags) return atag_bad(out, "more than 64 tags");
    if (limit - pos < 8) return atag_bad(out, "no end within 64 KiB");
    uint32_t size = load_le32(base + pos);  // in words, header included
    uint32_t tag = load_le32(base + pos + 4);
    if (size == 0 || tag == atag_none) break;
    if (size < 2) return atag_bad(out, "tag size");
    if (size > (limit - pos) / 4) return atag_bad(out, "tag runs past 64 KiB");
    begin_line(out);
    put_text(out, "atag tag=");
    put_hex(out, tag);
    put_text(out, " size=");
    put_hex(out, size);
    if (tag == atag_mem) {
      if (size < 4) {
        end_line(out);
        return atag_bad(out, "ATAG_MEM size");
      }
      put_text(out, " mem size=");
      put_hex(out, load_le32(base + pos + 8));
      put_text(out, " start=");
      put_hex(out, load_le32(base + pos + 12));
    } else if (tag == atag_cmdline) {
      put_text(out, " cmdline=\"");
      for (uint32_t i = pos + 8; i < pos + 4 * size && base[i]; ++i)
        put_char(out, printable(base[i]) ? char(base[i]) : '?');
      put_char(out, '"');
    }
    end_line(out);
    pos += 4 * size;
  }
  put_line(out, "atag end");
  return true;
}

// Returns whether r2 points at a valid device tree or tag list.
bool report_boot_parameters(report& out, uint32_t r2) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(uintptr_t(r2));
  if (r2 <= UINT32_MAX - 8 && load_be32(base) == fdt_magic) {
    if (!report_device_tree(out, base)) return false;
    fdt_blocks tree;
    if (fdt_blocks_of(base, tree)) {
      report_initrd(out, tree);
      report_efi_tables(out, tree);
      report_pci(out, tree);
    }
    return true;
  }
  if (r2 <= UINT32_MAX - 8 && load_le32(base + 4) == atag_core) return report_tag_list(out, base);
  put_line(out, "params none");
  return false;
}

}  // namespace

extern "C" [[noreturn]] void test_kernel_main(const entry_state* entry) {
  report out;
  out.length = 0;
  uint32_t failed = 0;

  begin_line(out);
  put_text(out, "r0=");
  put_hex(out, entry->r0);
  put_text(out, " r1=");
  put_hex(out, entry->r1);
  put_text(out, " r2=");
  put_hex(out, entry->r2);
  end_line(out);
  if (entry->r0 != 0) failed |= check_r0;

  failed |= report_processor_state(out, entry->cpsr);

  begin_line(out);
  put_text(out, "load=");
  put_hex(out, entry->load);
  end_line(out);

  if (!report_crc(out, entry->load)) failed |= check_crc;
  if (!report_boot_parameters(out, entry->r2)) failed |= check_r2;

  begin_line(out);
  if (failed == 0) {
    put_text(out, "PASS");
  } else {
    put_text(out, "FAIL");
    for (uint32_t bit = check_r0; bit <= check_r2; bit <<= 1) {
      if (failed & bit) {
        put_char(out, ' ');
        put_text(out, check_name(bit));
      }
    }
  }
  end_line(out);
  semihost_exit(failed == 0 ? adp_stopped_application_exit : adp_stopped_run_time_error);
}
