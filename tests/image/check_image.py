#!/usr/bin/python3
"""Checks a built Quarn image field by field.

    check_image.py --image IMG --layout LAYOUT --kernel KERNEL --kernel-bss N
                   [--elf ELF --objdump OBJDUMP]

IMG is read as the raw boot image and as a PE32 image (python3-pefile).
LAYOUT is the build's list of link addresses ("name 0xvalue" per line) for
what the file alone does not show: where the zero-filled data, stack and
heap lie, the GOT's bounds and the entry symbols.

The payload is located from its end: the "KLSZ" entry gives the size word's
offset, the XZ stream footer right before it gives the index, the index the
block sizes, and so the stream's first byte, where the stream magic must
be.  That first byte must equal the linker's kernel_payload, which the
linker script asserts is the byte after the read-only data.  The stream is
then decoded with `xz -dc` and compared with KERNEL byte for byte.

With --elf, the disassembly of the linked image must contain no bx.

Every mismatch is reported; the exit status is 1 if there was any.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

import pefile

TEXT_START = 0x1000
STACK_SIZE = 0x1000
EARLY_HEAP_SIZE = 0x10000
KERNEL_RAM_OFFSET = 0x8000
XZ_MAGIC = b"\xfd7zXZ\x00"
A32_NOP = 0xE320F000

LAYOUT_NAMES = (
    "bare_entry", "uefi_image_entry", "extension_table", "kernel_payload",
    "uncompressed_size_word", "kernel_payload_end", "got_start", "got_end",
    "zero_data_start", "zero_data_end", "stack_top", "early_heap_end",
)


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, what, actual, wanted):
        if actual != wanted:
            def show(v):
                if isinstance(v, tuple):
                    return "(" + ", ".join(map(show, v)) + ")"
                return hex(v) if isinstance(v, int) else repr(v)
            self.failures.append(f"{what}: {show(actual)}, expected {show(wanted)}")

    def require(self, what, condition):
        if not condition:
            self.failures.append(what)
        return condition


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def word(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def parse_kernel_bss(text):
    """KERNEL_BSS as the build takes it: decimal or 0x-hex, 32 bits."""
    try:
        value = int(text[2:], 16) if text[:2].lower() == "0x" else int(text, 10)
    except ValueError:
        sys.exit(f"check_image: --kernel-bss {text!r} is not a decimal or 0x-hex number")
    if not 0 <= value <= 0xFFFFFFFF:
        sys.exit(f"check_image: --kernel-bss {text!r} does not fit in 32 bits")
    return value


def read_layout(path):
    layout = {}
    with open(path) as f:
        for line in f:
            name, value = line.split()
            layout[name] = int(value, 16)
    missing = [n for n in LAYOUT_NAMES if n not in layout]
    if missing:
        sys.exit(f"check_image: {path} lacks {', '.join(missing)}")
    return layout


def first_nonzero(data, start, end):
    for offset in range(start, end):
        if data[offset]:
            return offset
    return None


def read_varint(data, pos):
    """An XZ variable-length integer at pos: (value, position after it)."""
    value = 0
    for i in range(9):
        byte = data[pos + i]
        value |= (byte & 0x7F) << (7 * i)
        if not byte & 0x80:
            return value, pos + i + 1
    raise ValueError("variable-length integer longer than 9 bytes")


def xz_stream_start(img, end):
    """The offset of the first byte of the XZ stream that ends at end,
    walked back through the footer, the index and the block sizes."""
    footer = img[end - 12:end]
    if footer[10:12] != b"YZ":
        raise ValueError(f"no XZ stream footer ends at {end:#x}")
    index_size = (word(footer, 4) + 1) * 4
    index_start = end - 12 - index_size
    if index_start < 0 or img[index_start] != 0:
        raise ValueError(f"no XZ index at {index_start:#x}")
    count, pos = read_varint(img, index_start + 1)
    blocks_size = 0
    for _ in range(count):
        unpadded, pos = read_varint(img, pos)
        _, pos = read_varint(img, pos)
        blocks_size += align_up(unpadded, 4)
    start = index_start - blocks_size - 12
    if start < 0 or img[start:start + 6] != XZ_MAGIC:
        raise ValueError(f"no XZ stream header at {start:#x}")
    if img[start + 6:start + 8] != footer[8:10]:
        raise ValueError("XZ stream header and footer flags differ")
    return start


def check_boot_header(c, img, layout):
    c.expect("bytes 0x00-0x01", img[0:2], b"MZ")
    words = struct.unpack_from("<16I", img, 0)
    for i in (0, 1):
        c.expect(f"boot header word {i * 4:#04x}", words[i], 0xE2255A4D)
    for i in range(2, 8):
        c.expect(f"boot header word {i * 4:#04x}", words[i], 0xE1A00000)

    branch = words[8]
    if c.require(f"boot header word 0x20 ({branch:#010x}) is not an unconditional B",
                 branch >> 24 == 0xEA):
        offset = (branch & 0xFFFFFF) - ((branch & 0x800000) << 1)
        c.expect("branch target at 0x20", 0x20 + 8 + offset * 4, TEXT_START)
    c.expect("bare_entry", layout["bare_entry"], TEXT_START)

    c.expect("boot_magic (0x24)", words[9], 0x016F2818)
    c.expect("image start (0x28)", words[10], 0)
    c.expect("image end (0x2c)", words[11], len(img))
    c.expect("byte-order word bytes (0x30)", img[0x30:0x34], b"\x01\x02\x03\x04")
    c.expect("extension-table magic (0x34)", words[13], 0x45454545)
    c.expect("extension-table offset (0x38)", words[14], layout["extension_table"])
    c.expect("PE header offset (0x3c)", words[15], 0x40)


def check_pe(c, img, layout):
    """Every field of the PE32 headers, with the values the layout gives."""
    try:
        pe = pefile.PE(data=bytes(img))
    except pefile.PEFormatError as e:
        c.failures.append(f"not a PE image: {e}")
        return None

    text_start = TEXT_START
    data_start = align_up(layout["kernel_payload_end"], 0x1000)
    text_size = data_start - text_start
    data_raw_size = len(img) - data_start
    # .data's virtual size covers the early heap: the firmware allocates it
    # with the image, so on the UEFI road it can hand that memory to nothing
    # else before the hand-over.
    data_virtual_size = align_up(layout["early_heap_end"] - data_start, 512)

    c.expect("e_magic", pe.DOS_HEADER.e_magic, 0x5A4D)
    c.expect("e_lfanew", pe.DOS_HEADER.e_lfanew, 0x40)
    c.expect("PE signature", img[0x40:0x44], b"PE\0\0")
    c.expect("COFF header offset", pe.FILE_HEADER.get_file_offset(), 0x44)
    c.expect("optional header offset", pe.OPTIONAL_HEADER.get_file_offset(), 0x58)

    fh = pe.FILE_HEADER
    for name, wanted in (("Machine", 0x01C2), ("NumberOfSections", 2),
                         ("TimeDateStamp", 0), ("PointerToSymbolTable", 0),
                         ("NumberOfSymbols", 0), ("SizeOfOptionalHeader", 0x90),
                         ("Characteristics", 0x0306)):
        c.expect(f"COFF {name}", getattr(fh, name), wanted)

    oh = pe.OPTIONAL_HEADER
    for name, wanted in (
            ("Magic", 0x010B), ("MajorLinkerVersion", 2), ("MinorLinkerVersion", 0x14),
            ("SizeOfCode", text_size), ("SizeOfInitializedData", data_virtual_size),
            ("SizeOfUninitializedData", 0),
            ("AddressOfEntryPoint", layout["uefi_image_entry"]),
            ("BaseOfCode", text_start), ("BaseOfData", data_start), ("ImageBase", 0),
            ("SectionAlignment", 0x1000), ("FileAlignment", 0x200),
            ("MajorOperatingSystemVersion", 0), ("MinorOperatingSystemVersion", 0),
            ("MajorImageVersion", 1), ("MinorImageVersion", 0),
            ("MajorSubsystemVersion", 0), ("MinorSubsystemVersion", 0),
            ("Reserved1", 0),  # Win32VersionValue
            ("SizeOfImage", data_start + data_virtual_size),
            ("SizeOfHeaders", text_start), ("CheckSum", 0), ("Subsystem", 10),
            ("DllCharacteristics", 0), ("SizeOfStackReserve", 0),
            ("SizeOfStackCommit", 0), ("SizeOfHeapReserve", 0),
            ("SizeOfHeapCommit", 0), ("LoaderFlags", 0), ("NumberOfRvaAndSizes", 6)):
        c.expect(f"optional header {name}", getattr(oh, name), wanted)
    c.require(f"SizeOfImage {oh.SizeOfImage:#x} ends before the early heap's end "
              f"{layout['early_heap_end']:#x}: a UEFI firmware could hand the heap to others",
              oh.SizeOfImage >= layout["early_heap_end"])
    c.expect("data directories present", len(oh.DATA_DIRECTORY), 6)
    for d in oh.DATA_DIRECTORY:
        c.expect(f"data directory {d.name}", (d.VirtualAddress, d.Size), (0, 0))
    entry = oh.AddressOfEntryPoint
    c.require(f"entry point {entry:#x} outside .text",
              text_start <= entry < text_start + text_size)

    c.require(f"image end {len(img):#x} is not a multiple of 512", len(img) % 512 == 0)
    c.expect("section table offset",
             pe.sections[0].get_file_offset() if pe.sections else None, 0xE8)
    expected_sections = (
        (b".text\0\0\0", text_size, text_start, text_size, text_start, 0x60000020),
        (b".data\0\0\0", data_virtual_size, data_start, data_raw_size, data_start, 0xC0000040),
    )
    for section, wanted in zip(pe.sections, expected_sections):
        name = wanted[0].rstrip(b"\0").decode()
        actual = (section.Name, section.Misc_VirtualSize, section.VirtualAddress,
                  section.SizeOfRawData, section.PointerToRawData, section.Characteristics)
        for field, a, w in zip(("Name", "VirtualSize", "VirtualAddress", "SizeOfRawData",
                                "PointerToRawData", "Characteristics"), actual, wanted):
            c.expect(f"section {name} {field}", a, w)
        for field in ("PointerToRelocations", "PointerToLinenumbers",
                      "NumberOfRelocations", "NumberOfLinenumbers"):
            c.expect(f"section {name} {field}", getattr(section, field), 0)

    c.expect("words 0x138, 0x13c", struct.unpack_from("<2I", img, 0x138), (A32_NOP, A32_NOP))
    nonzero = first_nonzero(img, 0x140, TEXT_START)
    c.require(f"header fill is not zero at {nonzero:#x}" if nonzero else "", nonzero is None)
    return data_start


def check_memory_layout(c, img, layout, data_start):
    """What follows the file in memory, and the GOT."""
    c.expect("zero-filled data start", layout["zero_data_start"], len(img))
    c.expect("stack top", layout["stack_top"], layout["zero_data_end"] + STACK_SIZE)
    c.expect("early heap end", layout["early_heap_end"], layout["stack_top"] + EARLY_HEAP_SIZE)
    c.require(f"stack top {layout['stack_top']:#x} is not 8-byte aligned",
              layout["stack_top"] % 8 == 0)

    got_start, got_end = layout["got_start"], layout["got_end"]
    c.expect("GOT start", got_start, data_start)
    if c.require(f"GOT {got_start:#x}-{got_end:#x} not inside the file's .data",
                 got_start <= got_end <= len(img) and (got_end - got_start) % 4 == 0):
        for offset in range(got_start, got_end, 4):
            value = word(img, offset)
            c.require(f"GOT word at {offset:#x} ({value:#x}) is not an address in the image",
                      0 <= value <= layout["early_heap_end"])


def check_extension_table(c, img, layout, kernel_bss):
    """The "KLSZ" entry and the terminator; returns the size word's offset."""
    table = word(img, 0x38)
    if not c.require(f"extension table {table:#x} not in .text before the payload",
                     TEXT_START <= table and table + 28 <= layout["kernel_payload"]):
        return None
    entry = struct.unpack_from("<6I", img, table)
    c.expect("KLSZ length", entry[0], 6)
    c.expect("KLSZ tag", img[table + 4:table + 8], b"KLSZ")
    c.expect("KLSZ size-word offset", entry[2], layout["uncompressed_size_word"])
    c.expect("KLSZ kernel bss", entry[3], kernel_bss)
    c.expect("KLSZ kernel RAM offset", entry[4], KERNEL_RAM_OFFSET)
    c.expect("KLSZ early heap size", entry[5], EARLY_HEAP_SIZE)
    c.expect("extension table terminator", word(img, table + 24), 0)
    return entry[2]


def xz_list(path):
    out = subprocess.run(["xz", "--robot", "--list", "-vv", path], check=True,
                         capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def check_payload(c, img, layout, kernel, size_word, data_start):
    if not c.require(f"size word {size_word:#x} not inside .text",
                     TEXT_START < size_word and size_word + 4 <= data_start):
        return
    c.expect("uncompressed_size_word", word(img, size_word), len(kernel))
    c.expect("kernel_payload_end", layout["kernel_payload_end"], size_word + 4)
    nonzero = first_nonzero(img, size_word + 4, data_start)
    c.require(f".text fill after the payload is not zero at {nonzero:#x}" if nonzero else "",
              nonzero is None)

    try:
        start = xz_stream_start(img, size_word)
    except (ValueError, IndexError) as e:
        c.failures.append(f"payload: {e}")
        return
    c.expect("XZ stream start", start, layout["kernel_payload"])

    with tempfile.TemporaryDirectory() as tmp:
        stream = os.path.join(tmp, "payload.xz")
        with open(stream, "wb") as f:
            f.write(img[start:size_word])
        decoded = subprocess.run(["xz", "-dc", stream], capture_output=True)
        if not c.require(f"xz -dc failed: {decoded.stderr.decode().strip()}",
                         decoded.returncode == 0):
            return
        if decoded.stdout != kernel:
            mismatch = next((i for i, (a, b) in enumerate(zip(decoded.stdout, kernel)) if a != b),
                            min(len(decoded.stdout), len(kernel)))
            c.failures.append(f"decoded payload ({len(decoded.stdout)} bytes) differs from "
                              f"the kernel ({len(kernel)} bytes) at offset {mismatch:#x}")
        rows = xz_list(stream)

    files = [r for r in rows if r[0] == "file"]
    blocks = [r for r in rows if r[0] == "block"]
    c.expect("XZ streams, blocks", (files[0][1], files[0][2]), ("1", "1"))
    c.expect("XZ check", files[0][6], "CRC32")
    if blocks:
        c.expect("XZ filter chain", blocks[0][-1], "--arm --lzma2=dict=32MiB")


def check_no_bx(c, elf, objdump):
    """bx would fault on StrongARM (ARMv4); --fix-v4bx must have replaced all
    of the image's own.  libfdt (Debian's ARMv5TE build, functions fdt_*)
    keeps its own: it is only reached with a device tree, and the ARMv4
    boards pass a tag list, which the RAM-start probe turns away by its
    magic before calling libfdt."""
    listing = subprocess.run([objdump, "-d", elf], check=True, capture_output=True,
                             text=True).stdout
    conditions = "eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al"
    function = ""
    for line in listing.splitlines():
        header = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if header:
            function = header.group(1)
            continue
        fields = line.split("\t")
        # Instruction lines: address, encoding, mnemonic, operands.  Data
        # shown in code sections has no operand field.
        if len(fields) >= 4 and fields[2].strip() in {"bx"} | {"bx" + cc for cc in conditions.split("|")}:
            if function.startswith("fdt_"):
                continue
            c.failures.append(f"bx in the image ({function}): {line.strip()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True)
    parser.add_argument("--layout", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--kernel-bss", required=True)
    parser.add_argument("--elf")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    args = parser.parse_args()

    kernel_bss = parse_kernel_bss(args.kernel_bss)
    with open(args.image, "rb") as f:
        img = f.read()
    with open(args.kernel, "rb") as f:
        kernel = f.read()
    layout = read_layout(args.layout)
    if len(img) < TEXT_START + 0x1000:
        sys.exit(f"check_image: {args.image}: {len(img)} bytes, too short for an image")

    c = Checker()
    check_boot_header(c, img, layout)
    data_start = check_pe(c, img, layout)
    if data_start is not None:
        check_memory_layout(c, img, layout, data_start)
        size_word = check_extension_table(c, img, layout, kernel_bss)
        if size_word is not None:
            check_payload(c, img, layout, kernel, size_word, data_start)
    if args.elf:
        check_no_bx(c, args.elf, args.objdump)

    if c.failures:
        print(f"check_image: {args.image}: {len(c.failures)} mismatches", file=sys.stderr)
        for failure in c.failures:
            print(f"  {failure}", file=sys.stderr)
        return 1
    print(f"check_image: {args.image}: ok ({len(img)} bytes, kernel {len(kernel)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
