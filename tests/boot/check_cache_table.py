#!/usr/bin/python3
"""Checks processor_cache_table as assembled.

    check_cache_table.py ELF

ELF is the assembled boot/cache_dispatch.o, or any linked ELF that holds it
(the image's quarn.elf, the cache check harness).  The table is read from
the file itself: 19 rows of 20 bytes, each a MIDR value and mask and three
one-instruction slots (enable, disable, clean).  Checked:

  - every row's value and mask, and that each slot is a branch to the right
    routine or a return (mov pc, lr); in an object file a branch to another
    file's routine is a relocation, in a linked file a resolved offset;
  - the first-match rule over a list of MIDRs: processors that must land on
    a particular row (a mask that lets a later, more general row win would
    give them the wrong routines), and every processor QEMU emulates here.

Prints one line per problem and exits 1 if there is any.
"""

import struct
import sys

NONE = None

# Row: value, mask, enable, disable, clean routine (None: the slot returns).
EXPECTED_ROWS = [
    (0x41000000, 0xFF00F000, NONE, NONE, NONE),
    (0x41007000, 0xFFF8FE00, NONE, NONE, NONE),
    (0x41807200, 0xFFFFFF00, "caches_on_mmu_v4", "caches_off_mmu_v4", NONE),
    (0x41007400, 0xFF00FF00, "caches_on_mpu_v3", "caches_off_mpu_v3", "cache_clean_v3"),
    (0x41009400, 0xFF00FF00, "caches_on_mpu_v4", "caches_off_mpu_v4", "cache_clean_mpu_v4"),
    (0x41069260, 0xFF0FFFF0, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v5tej"),
    (0x00007000, 0x0000F000, NONE, NONE, NONE),
    (0x4401A100, 0xFFFFFFE0, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v4"),
    (0x6901B110, 0xFFFFFFF0, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v4"),
    (0x56056900, 0xFFFFFF00, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v4"),
    (0x56158000, 0xFFFFF000, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v5tej"),
    (0x56050000, 0xFF0F0000, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v5tej"),
    (0x66015261, 0xFF01FFF1, "caches_on_fa526", "caches_off_mmu_v4", "cache_clean_fa526"),
    (0x00020000, 0x000F0000, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v4"),
    (0x00050000, 0x000F0000, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v4"),
    (0x00060000, 0x000F0000, "caches_on_mmu_v4", "caches_off_mmu_v4", "cache_clean_v5tej"),
    (0x0007B000, 0x000FF000, "caches_on_v6", "caches_off_mmu_v4", "cache_clean_v6"),
    (0x000F0000, 0x000F0000, "caches_on_v7", "caches_off_v7", "cache_clean_v7"),
    (0x00000000, 0x00000000, NONE, NONE, NONE),
]
ROW_SIZE = 20

# MIDR, the row it must select, what it is.
MIDR_CASES = [
    # Rows a more general later row would take if the mask were wrong.
    (0x41129400, 4, "ARM940T-like, architecture 2: protection unit, not the ARMv4T row"),
    (0x410FB767, 17, "architecture 0xF with part 0xB76: ARMv7 routines, not the ARM11 row"),
    (0x41007100, 1, "ARMv3 ARM7: nothing"),
    (0x00000000, 18, "unknown: nothing"),
    # Every processor QEMU emulates here.
    (0x414FC0F0, 17, "cortex-a15"),
    (0x410FC075, 17, "cortex-a7"),
    (0x410FC080, 17, "cortex-a8"),
    (0x410FC090, 17, "cortex-a9"),
    (0x411FC153, 17, "cortex-r5"),
    (0x410FB022, 17, "arm11mpcore"),
    (0x410FB767, 17, "arm1176"),
    (0x4117B363, 16, "arm1136"),
    (0x41069265, 5, "arm926"),
    (0x41059461, 4, "arm946"),
    (0x4106A262, 15, "arm1026"),
    (0x54029252, 13, "ti925t"),
    (0x69054110, 14, "pxa270"),
    (0x6901B119, 8, "sa1110"),
]

RETURN = 0xE1A0F00E  # mov pc, lr
SHT_SYMTAB, SHT_REL = 2, 9
R_ARM_JUMP24 = 29
STT_FUNC = 2


class Elf:
    """The parts of a little-endian ELF32 file this check reads."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path}: not a little-endian ELF32 file")
        self.type = struct.unpack_from("<H", d, 16)[0]
        shoff, = struct.unpack_from("<I", d, 32)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 46)
        self.sections = []
        for i in range(shnum):
            name, stype, _, addr, offset, size, link, info, _, entsize = \
                struct.unpack_from("<10I", d, shoff + i * shentsize)
            self.sections.append(dict(name=name, type=stype, addr=addr, offset=offset,
                                      size=size, link=link, info=info, entsize=entsize))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(names, s["name"])
        self.symbols = []
        self.relocations = {}  # (section index, offset in section) -> symbol
        for s in self.sections:
            if s["type"] == SHT_SYMTAB:
                strings = self.sections[s["link"]]
                for off in range(s["offset"], s["offset"] + s["size"], 16):
                    name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", d, off)
                    self.symbols.append(dict(name=self._string(strings, name), value=value,
                                             size=size, type=info & 0xF, shndx=shndx))
        for s in self.sections:
            if s["type"] == SHT_REL:
                for off in range(s["offset"], s["offset"] + s["size"], 8):
                    r_offset, r_info = struct.unpack_from("<II", d, off)
                    self.relocations[(s["info"], r_offset)] = (r_info & 0xFF, r_info >> 8)

    def _string(self, section, offset):
        start = section["offset"] + offset
        return self.data[start:self.data.index(b"\0", start)].decode()

    def symbol(self, name):
        found = [s for s in self.symbols if s["name"] == name]
        if not found:
            raise ValueError(f"no symbol {name}")
        return found[0]

    def location(self, symbol):
        """Section index and offset of a symbol's first byte within it."""
        index = symbol["shndx"]
        section = self.sections[index]
        base = section["addr"] if self.type != 1 else 0  # ET_REL: values are offsets
        return index, symbol["value"] - base

    def word(self, index, offset):
        return struct.unpack_from("<I", self.data, self.sections[index]["offset"] + offset)[0]


def slot_target(elf, index, offset):
    """The routine a slot branches to, None for a return, or raises."""
    word = elf.word(index, offset)
    if word == RETURN:
        return None
    if word & 0xFF000000 != 0xEA000000:
        raise ValueError(f"0x{word:08x} is neither b (always) nor mov pc, lr")
    imm = word & 0xFFFFFF
    displacement = ((imm ^ 0x800000) - 0x800000) * 4 + 8
    relocation = elf.relocations.get((index, offset))
    if relocation is not None:
        rtype, symbol_index = relocation
        if rtype != R_ARM_JUMP24 or displacement != 0:
            raise ValueError(f"unexpected relocation type {rtype}, addend {displacement}")
        return elf.symbols[symbol_index]["name"]
    section = elf.sections[index]
    base = section["addr"] if elf.type != 1 else 0
    target = base + offset + displacement
    names = [s["name"] for s in elf.symbols
             if s["type"] == STT_FUNC and s["value"] == target and s["name"]
             and (elf.type != 1 or s["shndx"] == index)]
    if not names:
        raise ValueError(f"branch to 0x{target:08x}, where no routine starts")
    return names[0]


def first_match(rows, midr):
    for number, (value, mask) in enumerate(rows):
        if (midr ^ value) & mask == 0:
            return number
    return None


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} ELF", file=sys.stderr)
        return 2
    problems = []
    try:
        elf = Elf(sys.argv[1])
        table = elf.symbol("processor_cache_table")
    except (OSError, ValueError) as error:
        print(f"check_cache_table: {error}")
        return 1
    if table["size"] != len(EXPECTED_ROWS) * ROW_SIZE:
        problems.append(f"processor_cache_table is {table['size']} bytes, "
                        f"not {len(EXPECTED_ROWS)} rows of {ROW_SIZE}")
    index, start = elf.location(table)

    rows = []
    for number, expected in enumerate(EXPECTED_ROWS):
        row = start + number * ROW_SIZE
        value, mask = elf.word(index, row), elf.word(index, row + 4)
        rows.append((value, mask))
        if (value, mask) != expected[:2]:
            problems.append(f"row {number}: value 0x{value:08x} mask 0x{mask:08x}, "
                            f"want 0x{expected[0]:08x} 0x{expected[1]:08x}")
        for slot, name, want in zip((8, 12, 16), ("enable", "disable", "clean"), expected[2:]):
            try:
                got = slot_target(elf, index, row + slot)
            except ValueError as error:
                problems.append(f"row {number} {name} slot: {error}")
                continue
            if got != want:
                problems.append(f"row {number} {name} slot: {got or 'return'}, want {want or 'return'}")

    for midr, want, what in MIDR_CASES:
        got = first_match(rows, midr)
        if got != want:
            problems.append(f"MIDR 0x{midr:08x} ({what}) selects row {got}, want row {want}")

    for problem in problems:
        print(f"check_cache_table: {problem}")
    if problems:
        return 1
    print(f"check_cache_table: {len(rows)} rows and {len(MIDR_CASES)} MIDRs as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
