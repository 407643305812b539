#!/usr/bin/python3
"""Files for booting the test kernel without a boot loader.

    boot_fixtures.py stub OUT --entry ADDR [--r0 N] [--r1 N] [--r2 ADDR]
                          [--cache-on] [--system-mode]
        A few A32 words that set r0-r2 and jump to ADDR: loaded with QEMU's
        generic loader and started there, they stand in for a boot loader.
        --cache-on sets SCTLR.C first, --system-mode switches to system mode:
        states the kernel must refuse.
    boot_fixtures.py fixture NAME OUT [--end ADDR]
        A device tree or tag list, broken in the way NAME says (see FIXTURES
        and PLACED_FIXTURES, whose trees point at UEFI tables inside the
        fixture and so are built for a fixture that ends at ADDR).
        Device trees are exactly as long as their totalsize and tag lists
        exactly 64 KiB, so one placed at the very end of RAM turns any read
        past its bounds into an access outside RAM.
"""

import argparse
import struct
import sys

FDT_MAGIC = 0xD00DFEED
FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END = 1, 2, 3, 4, 9
ATAG_NONE, ATAG_CORE, ATAG_MEM, ATAG_CMDLINE = 0, 0x54410001, 0x54410002, 0x54410009
ATAG_LIST_BYTES = 0x10000


def stub(entry, r0, r1, r2, cache_on, system_mode):
    code = []
    if system_mode:
        code.append(0xE321F0DF)               # msr cpsr_c, #0xdf: system mode, IRQ/FIQ masked
    if cache_on:
        code += [0xEE113F10,                  # mrc p15, 0, r3, c1, c0, 0
                 0xE3833004,                  # orr r3, r3, #4: SCTLR.C
                 0xEE013F10]                  # mcr p15, 0, r3, c1, c0, 0
    registers = (0, 1, 2, 15)                 # the last load is the jump
    literals = (r0, r1, r2, entry)
    first_literal = 4 * (len(code) + len(registers))
    for index, register in enumerate(registers):
        here = 4 * len(code)
        code.append(0xE59F0000 | register << 12 | (first_literal + 4 * index - here - 8))  # ldr rN, [pc, #offset]
    return struct.pack("<%dI" % (len(code) + len(literals)), *code, *literals)


def be32(*values):
    return struct.pack(">%dI" % len(values), *values)


def padded(data):
    return data + b"\0" * (-len(data) % 4)


class Tree:
    """Builds a flattened device tree: header, empty reserve map, then the
    structure and strings blocks in the order asked for."""

    def __init__(self):
        self.strings = b""
        self.names = {}

    def name(self, text):
        if text not in self.names:
            self.names[text] = len(self.strings)
            self.strings += text.encode() + b"\0"
        return self.names[text]

    def prop(self, name, value):
        return be32(FDT_PROP, len(value), self.name(name)) + padded(value)

    def node(self, name, *body):
        return be32(FDT_BEGIN_NODE) + padded(name.encode() + b"\0") + b"".join(body) + be32(FDT_END_NODE)

    def blob(self, structure, strings=None, strings_last=True, **header):
        strings = self.strings if strings is None else strings
        reserve_map = b"\0" * 16
        offset = 40 + len(reserve_map)
        if strings_last:
            struct_offset, strings_offset = offset, offset + len(structure)
            body = structure + strings
        else:
            strings_offset, struct_offset = offset, offset + len(padded(strings))
            body = padded(strings) + structure
        fields = dict(magic=FDT_MAGIC, totalsize=40 + len(reserve_map) + len(body),
                      off_dt_struct=struct_offset, off_dt_strings=strings_offset,
                      off_mem_rsvmap=40, version=17, last_comp_version=16, boot_cpuid_phys=0,
                      size_dt_strings=len(strings), size_dt_struct=len(structure))
        fields.update(header)
        blob = be32(*fields.values()) + reserve_map + body
        return blob + b"\0" * (-len(blob) % 8)  # trees start on 8-byte boundaries


def good_structure(tree):
    return tree.node("",
                     tree.prop("#address-cells", be32(1)),
                     tree.node("chosen",
                               tree.prop("bootargs", b"quarn-hostile\0"),
                               tree.prop("quarn,initrd-start", be32(0, 0x48000000)),
                               tree.node("inner", tree.prop("hidden", b"x\0"))),
                     tree.node("memory", tree.prop("reg", be32(0x40000000, 0x10000000)))) + be32(FDT_END)


def dtb(structure_of=good_structure, strings=None, strings_last=True, **header):
    tree = Tree()
    structure = structure_of(tree)
    blob = tree.blob(structure, strings, strings_last, **header)
    # The end of RAM is the end of the tree: keep totalsize honest about
    # the padding unless the case overrides it.
    if "totalsize" not in header:
        blob = blob[:4] + be32(len(blob)) + blob[8:]
    return blob


# UEFI road: a tree whose /chosen points at a system table, a memory map
# and a configuration table, all in one blob of EFI_BLOB bytes that ends
# where RAM ends.  The map describes the blob as two regions: conventional
# memory, and a last page of runtime data that has a virtual address, in
# which the configuration table lies (the system table points at it
# virtually, as after SetVirtualAddressMap).
EFI_BLOB = 0x4000
EFI_MAP, EFI_SYSTEM_TABLE, EFI_VENDOR_TABLE, EFI_RUNTIME = 0x1000, 0x2000, 0x2800, 0x3000
EFI_RUNTIME_VIRTUAL = 0x20000000
EFI_DESCRIPTOR = 48
EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249
EFI_TABLE_GUIDS = (bytes.fromhex("78563412" "3412" "7856" "0102030405060708"),
                   bytes.fromhex("efbeadde" "adde" "efbe" "a0a1a2a3a4a5a6a7"))


def efi_blob(end, count=2, tables=None, system_table=None, signature=EFI_SYSTEM_TABLE_SIGNATURE,
             map_size=2 * EFI_DESCRIPTOR, descriptor_size=EFI_DESCRIPTOR):
    base = end - EFI_BLOB
    tree = Tree()
    chosen = tree.node("chosen",
                       tree.prop("quarn,uefi-system-table",
                                 be32(0, base + EFI_SYSTEM_TABLE if system_table is None else system_table)),
                       tree.prop("quarn,uefi-mmap-start", be32(0, base + EFI_MAP)),
                       tree.prop("quarn,uefi-mmap-size", be32(map_size)),
                       tree.prop("quarn,uefi-mmap-desc-size", be32(descriptor_size)),
                       tree.prop("quarn,uefi-mmap-desc-ver", be32(1)))
    blob = bytearray(tree.blob(tree.node("", chosen) + be32(FDT_END)))
    blob[4:8] = be32(len(blob))
    blob += bytes(EFI_BLOB - len(blob))

    def descriptor(kind, physical, virtual, pages, attribute):
        return struct.pack("<IIQQQQ", kind, 0, physical, virtual, pages, attribute).ljust(EFI_DESCRIPTOR, b"\0")
    descriptors = (descriptor(7, base, 0, EFI_RUNTIME // 4096, 0xF)
                   + descriptor(6, base + EFI_RUNTIME, EFI_RUNTIME_VIRTUAL, 1, 1 << 63 | 0xF))
    blob[EFI_MAP:EFI_MAP + len(descriptors)] = descriptors
    system = struct.pack("<Q56xII", signature, count, EFI_RUNTIME_VIRTUAL)
    blob[EFI_SYSTEM_TABLE:EFI_SYSTEM_TABLE + len(system)] = system
    # The first table well inside the blob, the second in its last 16 bytes,
    # so that reading 64 bytes there would run past the end of RAM.
    tables = (base + EFI_VENDOR_TABLE, end - 16) if tables is None else tables
    entries = b"".join(guid + struct.pack("<I", table) for guid, table in zip(EFI_TABLE_GUIDS, tables))
    blob[EFI_RUNTIME:EFI_RUNTIME + len(entries)] = entries
    blob[EFI_VENDOR_TABLE:EFI_VENDOR_TABLE + 64] = bytes(range(64))
    return bytes(blob)


def pci_tree(address_cells=2, reg=(0, 0x3F000000, 0, 0x1000000), bus_range=(0, 15)):
    tree = Tree()
    return tree.blob(tree.node("", tree.prop("#address-cells", be32(address_cells)),
                               tree.prop("#size-cells", be32(2)),
                               tree.node("pcie@10000000",
                                         tree.prop("compatible", b"pci-host-ecam-generic\0"),
                                         tree.prop("reg", be32(*reg)),
                                         tree.prop("bus-range", be32(*bus_range)))) + be32(FDT_END))


def tags(*items):
    data = b""
    for tag, payload in items:
        data += struct.pack("<2I", 2 + len(payload) // 4, tag) + payload
    return data


def tag_list(*items, raw=b""):
    data = tags((ATAG_CORE, struct.pack("<3I", 1, 4096, 0)), *items) + raw
    return data + b"\xa5" * (ATAG_LIST_BYTES - len(data))


FIXTURES = {
    # valid: read to the last byte and no further
    "dtb-good": lambda: dtb(),
    "atag-good": lambda: tag_list((ATAG_MEM, struct.pack("<2I", 0x10000000, 0x40000000)),
                                  (ATAG_CMDLINE, padded(b"quarn-hostile\0")), (ATAG_NONE, b"")),
    # device-tree header out of bounds
    "dtb-totalsize-small": lambda: dtb(totalsize=32),
    "dtb-totalsize-wraps": lambda: dtb(totalsize=0xFFFFFFF8),
    "dtb-old-version": lambda: dtb(version=15, last_comp_version=15),
    "dtb-struct-outside": lambda: dtb(off_dt_struct=0x100000),
    "dtb-struct-too-long": lambda: dtb(size_dt_struct=0x1000),
    "dtb-strings-too-long": lambda: dtb(size_dt_strings=0x1000),
    # device-tree walk out of bounds or endless
    "dtb-prop-length": lambda: dtb(lambda t: t.node("", t.node("chosen", be32(FDT_PROP, 0xFFFFFFF0, t.name("x")))) + be32(FDT_END)),
    "dtb-prop-name-offset": lambda: dtb(lambda t: t.node("", t.node("chosen", be32(FDT_PROP, 0, 0x10000))) + be32(FDT_END)),
    "dtb-prop-name-unterminated": lambda: dtb(lambda t: t.node("", t.node("chosen", be32(FDT_PROP, 0, 0))) + be32(FDT_END),
                                              strings=b"bootargs"),
    "dtb-node-name-unterminated": lambda: dtb(lambda t: be32(FDT_BEGIN_NODE, 0, FDT_BEGIN_NODE) + b"chosen" * 10,
                                              strings=b"a\0", strings_last=False),
    "dtb-no-end": lambda: dtb(lambda t: t.node("", t.node("chosen")), strings_last=False),
    "dtb-nop-flood": lambda: dtb(lambda t: be32(*[FDT_NOP] * 1024), strings_last=False),
    "dtb-unknown-token": lambda: dtb(lambda t: t.node("", be32(0x77)) + be32(FDT_END)),
    "dtb-unclosed-node": lambda: dtb(lambda t: be32(FDT_BEGIN_NODE, 0) + t.node("chosen") + be32(FDT_END)),
    "dtb-end-node-outside": lambda: dtb(lambda t: t.node("") + be32(FDT_END_NODE, FDT_END)),
    # tag lists out of bounds or endless
    "atag-no-end": lambda: tag_list(raw=struct.pack("<2I", (ATAG_LIST_BYTES - 20 - 4) // 4, 0x54410099)
                                    + b"\x5a" * (ATAG_LIST_BYTES - 20 - 4 - 8)),
    "atag-cmdline-unterminated": lambda: tag_list(raw=struct.pack("<2I", (ATAG_LIST_BYTES - 20) // 4, ATAG_CMDLINE)
                                                  + b"q" * (ATAG_LIST_BYTES - 20 - 8)),
    "atag-too-many": lambda: tag_list(*[(0x54410099, b"")] * 70),
    "atag-size-wraps": lambda: tag_list(raw=struct.pack("<2I", 0x40000000, ATAG_MEM)),
    "atag-size-one": lambda: tag_list(raw=struct.pack("<2I", 1, ATAG_MEM)),
    "atag-mem-short": lambda: tag_list((ATAG_MEM, b"")),
    # neither
    "none": lambda: b"\0" * 64,
}

# Fixtures that hold addresses of their own, built for the end of RAM.
PLACED_FIXTURES = {
    # UEFI tables: the entries read through the virtual pointer, the one at
    # the blob's end refused, never a read past it
    "efi-good": lambda end: efi_blob(end),
    "efi-count-huge": lambda end: efi_blob(end, count=0x10000000),
    "efi-entries-past-map": lambda end: efi_blob(end, count=250),
    "efi-system-table-outside": lambda end: efi_blob(end, system_table=end - 8),
    "efi-signature": lambda end: efi_blob(end, signature=0x1122334455667788),
    "efi-descriptor-size-zero": lambda end: efi_blob(end, descriptor_size=0),
    "efi-map-partial-descriptor": lambda end: efi_blob(end, map_size=EFI_DESCRIPTOR + 8),
    "efi-table-null": lambda end: efi_blob(end, tables=(0, end - EFI_BLOB + EFI_VENDOR_TABLE)),
    # PCI host bridge properties the kernel cannot use: nothing is scanned
    "pci-address-cells": lambda end: pci_tree(address_cells=3, reg=(0, 0, 0x3F000000, 0, 0x1000000)),
    "pci-bus-range-reversed": lambda end: pci_tree(bus_range=(5, 1)),
    "pci-window-small": lambda end: pci_tree(reg=(0, 0x3F000000, 0, 0x100000)),
}


def number(text):
    return int(text, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    stub_args = commands.add_parser("stub")
    stub_args.add_argument("out")
    stub_args.add_argument("--entry", type=number, required=True)
    stub_args.add_argument("--r0", type=number, default=0)
    stub_args.add_argument("--r1", type=number, default=0xFFFFFFFF)
    stub_args.add_argument("--r2", type=number, default=0)
    stub_args.add_argument("--cache-on", action="store_true")
    stub_args.add_argument("--system-mode", action="store_true")
    fixture_args = commands.add_parser("fixture")
    fixture_args.add_argument("name", choices=sorted(FIXTURES) + sorted(PLACED_FIXTURES))
    fixture_args.add_argument("out")
    fixture_args.add_argument("--end", type=number, default=0x50000000,
                              help="where RAM ends, for fixtures that point into themselves")
    args = parser.parse_args()
    if args.command == "stub":
        data = stub(args.entry, args.r0, args.r1, args.r2, args.cache_on, args.system_mode)
    else:
        data = FIXTURES[args.name]() if args.name in FIXTURES else PLACED_FIXTURES[args.name](args.end)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
