#!/usr/bin/python3
"""Turns the linked test kernel into the payload file.

    finish_test_kernel.py LINKED.raw OUT.bin OUT.bss

LINKED.raw is the linker output as a flat binary (header, code, constants).
The tool appends deterministic padding so the payload is as large and as
varied as a real kernel:
  - about 4 MiB that looks like A32 code: functions of ordinary instructions
    with many BL calls (0xEB......) to a fixed set of function entries, so the
    24-bit offsets differ at every call site while the targets repeat, which
    is what the ARM branch-conversion filter of the compressor turns into
    redundancy;
  - 256 KiB of log-like text;
  - 1 MiB of pseudo-random bytes, which do not compress;
then zero bytes up to a multiple of 16.  It writes the file size and the
CRC-32 of everything after the header into the header, and writes OUT.bss:
the size of the zero area the kernel claims after its file, in decimal.
The same input always gives the same output.
"""

import hashlib
import os
import re
import struct
import sys
import zlib
from array import array

CODE_BYTES = 4 << 20
TEXT_BYTES = 256 << 10
RANDOM_BYTES = 1 << 20


def read_layout():
    """The #defines of test_kernel_layout.h, beside this file."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_kernel_layout.h")
    with open(path) as f:
        return {name: int(value, 0)
                for name, value in re.findall(r"^#define (TEST_KERNEL_\w+) (0x[0-9a-fA-F]+|\d+)", f.read(), re.M)}


class XorShift32:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n


def arm_like_code(size, file_offset):
    """size bytes of A32-looking words that start at file_offset in the file."""
    rng = XorShift32(0x51A7C0DE)
    count = size // 4
    starts = []
    w = 0
    while w < count:
        starts.append(w)
        w += 24 + rng.below(200)
    popular = [starts[rng.below(len(starts))] for _ in range(48)]
    link_base = 0xC0008000 + file_offset  # as if linked like a kernel
    words = array("I")
    for index, start in enumerate(starts):
        end = starts[index + 1] if index + 1 < len(starts) else count
        pool = 2 + rng.below(3)
        body_end = max(start + 1, end - 1 - pool)
        regs = 0x10 | (0xE0 & rng.next())  # r4 and some of r5-r7
        words.append(0xE92D4000 | regs)    # push {regs, lr}
        while len(words) < body_end:
            kind = rng.below(100)
            if kind < 18:
                if rng.below(10) < 6:
                    target = popular[rng.below(len(popular))]
                else:
                    target = starts[min(len(starts) - 1, max(0, index + rng.below(129) - 64))]
                words.append(0xEB000000 | (target - len(words) - 2) & 0xFFFFFF)  # bl target
            elif kind < 42:
                load = rng.below(2) << 20
                rd, rn = rng.below(8), 4 + rng.below(4)
                words.append(0xE5800000 | load | rn << 16 | rd << 12 | rng.below(16) << 2)  # ldr/str rd, [rn, #imm]
            elif kind < 60:
                opcode = (0x4, 0x2, 0x0, 0xC, 0x1)[rng.below(5)]  # add sub and orr eor
                rd, rn, rm = rng.below(8), rng.below(8), rng.below(8)
                words.append(0xE0000000 | opcode << 21 | rn << 16 | rd << 12 | rm)
            elif kind < 74:
                rd = rng.below(8)
                words.append(0xE2800000 | rd << 16 | rd << 12 | 1 << rng.below(8))  # add rd, rd, #imm
            elif kind < 84:
                words.append(0xE3500000 | rng.below(8) << 16 | rng.below(16))  # cmp rn, #imm
            elif kind < 90:
                words.append((0x0A000000, 0x1A000000)[rng.below(2)] | rng.below(12))  # beq/bne forward
            elif kind < 96:
                words.append(0xE1A00000 | rng.below(8) << 12 | rng.below(8))  # mov rd, rm
            else:
                words.append(0xE59F0000 | rng.below(8) << 12 | rng.below(64) << 2)  # ldr rd, [pc, #imm]
        if len(words) < end:
            words.append(0xE8BD8000 | regs)  # pop {regs, pc}
        while len(words) < end:  # literal pool: small constants and addresses
            if rng.below(2):
                words.append(rng.below(1 << 16))
            else:
                words.append(link_base + 4 * starts[rng.below(len(starts))])
    if sys.byteorder != "little":
        words.byteswap()
    return words.tobytes()


def log_text(size):
    rng = XorShift32(0x7E47F00D)
    subjects = ["cache", "mmu", "timer", "uart0", "gic", "dma", "clock", "irq", "memory", "pci", "rtc", "watchdog"]
    verbs = ["initialised", "enabled", "disabled", "probed", "reset", "mapped", "registered", "deferred"]
    details = ["at 0x%08x" , "with %d entries", "in %d us", "mode %d", "rev %d", "id 0x%04x"]
    lines = []
    length = 0
    while length < size:
        detail = details[rng.below(len(details))] % (rng.next() & 0xFFFF)
        line = "[%5d.%06d] %s: %s %s\n" % (rng.below(100), rng.below(1000000),
                                          subjects[rng.below(len(subjects))],
                                          verbs[rng.below(len(verbs))], detail)
        lines.append(line)
        length += len(line)
    return "".join(lines).encode("ascii")[:size]


def random_bytes(size):
    blocks = []
    for counter in range((size + 31) // 32):
        blocks.append(hashlib.sha256(b"quarn test kernel padding %d" % counter).digest())
    return b"".join(blocks)[:size]


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: finish_test_kernel.py LINKED.raw OUT.bin OUT.bss")
    linked_path, bin_path, bss_path = argv[1:]
    layout = read_layout()
    header_size = layout["TEST_KERNEL_HEADER_SIZE"]
    with open(linked_path, "rb") as f:
        image = bytearray(f.read())
    if len(image) < header_size:
        sys.exit("%s: %d bytes, shorter than the header" % (linked_path, len(image)))
    magic, file_size, crc, area_size = struct.unpack_from("<4I", image, layout["TEST_KERNEL_MAGIC_OFFSET"])
    if magic != layout["TEST_KERNEL_MAGIC"]:
        sys.exit("%s: magic 0x%08x, not a linked test kernel" % (linked_path, magic))
    if file_size or crc:
        sys.exit("%s: size and CRC words already filled" % linked_path)

    image += b"\0" * (-len(image) % 4)
    image += arm_like_code(CODE_BYTES, len(image))
    image += log_text(TEXT_BYTES)
    image += random_bytes(RANDOM_BYTES)
    image += b"\0" * (-len(image) % 16)
    if len(image) >= layout["TEST_KERNEL_MAX_FILE_SIZE"]:
        sys.exit("%s: %d bytes, more than the entry accepts" % (linked_path, len(image)))

    struct.pack_into("<I", image, layout["TEST_KERNEL_FILE_SIZE_OFFSET"], len(image))
    struct.pack_into("<I", image, layout["TEST_KERNEL_CRC_OFFSET"], zlib.crc32(image[header_size:]))
    for path, data in ((bin_path, bytes(image)), (bss_path, b"%d\n" % area_size)):
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main(sys.argv)
