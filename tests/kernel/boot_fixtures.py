#!/usr/bin/python3
"""Files for booting the test kernel without a boot loader.

    boot_fixtures.py stub OUT --entry ADDR [--r0 N] [--r1 N] [--r2 ADDR]
                          [--cache-on] [--system-mode]
        A few A32 words that set r0-r2 and jump to ADDR: loaded with QEMU's
        generic loader and started there, they stand in for a boot loader.
        --cache-on sets SCTLR.C first, --system-mode switches to system mode:
        states the kernel must refuse.
    boot_fixtures.py fixture NAME OUT
        A device tree or tag list, broken in the way NAME says (see FIXTURES).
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
    fixture_args.add_argument("name", choices=sorted(FIXTURES))
    fixture_args.add_argument("out")
    args = parser.parse_args()
    if args.command == "stub":
        data = stub(args.entry, args.r0, args.r1, args.r2, args.cache_on, args.system_mode)
    else:
        data = FIXTURES[args.name]()
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
