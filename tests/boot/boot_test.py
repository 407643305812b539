#!/usr/bin/python3
"""Boots the image under qemu-system-arm and checks the test kernel's report.

    boot_test.py run --image IMG --elf ELF --edge-image IMG --edge-elf ELF
                 --plus-one-image IMG --plus-one-elf ELF --work DIR
                 [--jobs N] [--list] [CASE-PATTERN...]
        Runs every case (or those whose names match one of the shell-style
        patterns), in parallel, and prints "PASS <case>" or
        "FAIL <case>: why" for each, in table order, then
        "N passed, M failed".  Exits 1 when a case failed.
    boot_test.py demo --image IMG
        Boots IMG once on virt in supervisor mode and once in HYP mode and
        prints the test kernel's whole report of each.
    boot_test.py edge-kernel --elf ELF [--extra N] KERNEL OUT
        Writes KERNEL followed by zero bytes, as many as make its size minus
        the offset of startup_fixup (from ELF, any image of the same code) a
        multiple of 4 KiB, and N more.  An image of OUT loaded at a 4 KiB
        boundary can so have its kernel area end exactly at startup_fixup
        (N = 0) or one byte past it (N = 1).  The test kernel's header and
        CRC still cover only the original file, so the kernel runs as before.

IMG carries the test kernel; each ELF is its image's linked file, for the
link addresses of the start-up head.  The edge images carry edge kernels
made with --extra 0 and --extra 1.

Three ways in:
  - QEMU's own loader (-kernel IMG) on every board and processor the image
    supports: QEMU places the image at RAM start + 0x10000 and passes its
    device tree (virt) or a tag list at RAM start + 0x100;
  - U-Boot on virt, driven at its prompt: bootz with U-Boot's device tree;
  - a boot stub of our own: QEMU's generic loader places the image, a device
    tree or tag list and a four-instruction stub that sets r0-r2 and jumps
    to the image.  Placing the image and describing memory in the tree
    steers where the kernel goes relative to the running image, so each
    placement rule of the start-up head gets a boot of its own.  The stub
    also enters the image in each privileged mode, and boots copies of it
    whose size word passes 4 GiB.

A boot passes when QEMU exits with 0 within the case's timeout, shows none
of FAILURE_MARKERS, and the report holds the expected registers, mode and
load address, a good CRC, the expected lines about what r2 points at, and
ends with PASS.  Copy or no copy, and early or deferred caches, do not show
in the report; a few cases watch them in QEMU's translation log instead
(-d in_asm, filtered to the addresses of interest), and the range of the
final write-back and the message of a halt in the registers logged on entry
to the clean routine and to halt_with_message (-d exec,cpu).  A boot with a
damaged size word passes when it still spins in halt_with_message at its
timeout, with the decoder's corrupt-data message, and never ran the decoder.
"""

import argparse
import concurrent.futures
import fnmatch
import os
import re
import select
import shlex
import shutil
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field

QEMU = "qemu-system-arm"
NM = "arm-none-eabi-nm"
DTC = "dtc"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"

# Any of these anywhere in a boot's output fails it.
FAILURE_MARKERS = ("FAIL", "System halted", "Undefined", "abort")

KERNEL_RAM_OFFSET = 0x8000
SECTION_TABLE_SIZE = 0x4000
EARLY_HEAP_SIZE = 0x10000
EARLY_CACHE_ROOM = SECTION_TABLE_SIZE + 0x100000  # beyond the zero-filled data
MIB = 1 << 20

ATAG_CORE, ATAG_MEM, ATAG_CMDLINE = 0x54410001, 0x54410002, 0x54410009

COMMAND_LINE = "quarn boot test"
SVC_LINE = "mode=svc sctlr.m=0 sctlr.c=0"
HYP_LINE = "mode=hyp sctlr.m=0 sctlr.c=0 hsctlr.m=0 hsctlr.c=0"
DTB_LINE = re.escape('dtb chosen bootargs="%s"' % COMMAND_LINE)
ATAG_LINES = (r"atag tag=0x54410009 size=0x[0-9a-f]{8} cmdline=\"%s\"" % COMMAND_LINE, "atag end")

# Machine numbers QEMU passes in r1 on the boards that take a tag list.
VERSATILEPB, REALVIEW_EB, REALVIEW_PBX, INTEGRATORCP = 0x183, 0x33B, 0x76D, 0x113
RASPI0, SX1, MAINSTONE, COLLIE, VEXPRESS = 0xC42, 0x265, 0x196, 0x208, 0x8E0
NO_MACHINE = 0xFFFFFFFF


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Layout:
    """Link addresses of one image (linked at 0, so they are also offsets
    from the load address) and the size of the kernel it carries."""

    SYMBOLS = ("startup_fixup", "placement_check", "caches_enable", "hyp_vector_table",
               "zero_data_end", "stack_top", "early_heap_end", "uncompressed_size_word",
               "cache_clean_v7", "decompress_payload", "halt_with_message")

    @staticmethod
    def symbols(elf_path, names):
        output = subprocess.run([NM, elf_path], check=True, capture_output=True, text=True).stdout
        found = {}
        for line in output.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[2] in names:
                found[parts[2]] = int(parts[0], 16)
        missing = [name for name in names if name not in found]
        if missing:
            sys.exit("%s: no symbol %s" % (elf_path, ", ".join(missing)))
        return found

    def __init__(self, image_path, elf_path):
        self.__dict__.update(self.symbols(elf_path, self.SYMBOLS))
        with open(image_path, "rb") as f:
            f.seek(self.uncompressed_size_word)
            word = f.read(4)
        if len(word) != 4:
            sys.exit("%s: shorter than its size word at 0x%x" % (image_path, self.uncompressed_size_word))
        self.kernel_size = struct.unpack("<I", word)[0]
        self.early_cache_limit = self.zero_data_end + EARLY_CACHE_ROOM

    def copied_fixup(self, load, kernel):
        """The running address of startup_fixup in the copy the image makes
        of itself when loaded at LOAD with the kernel at KERNEL: the copy
        starts at placement_check rounded down to 32 bytes and goes to the
        256-byte boundary 0x801 to 0x900 bytes above the kernel's end."""
        destination = (kernel + self.kernel_size + 0x900) & ~0xFF
        copy_start = (load + self.placement_check) & ~31
        return load + self.startup_fixup - copy_start + destination


@dataclass
class Case:
    name: str
    qemu: list
    r1: int = None
    r2: int = None     # for U-Boot: taken from U-Boot's own answer at run time
    load: int = None   # kernel load address: RAM start + 0x8000
    hyp: bool = False
    lines: tuple = ()  # further report lines (regular expressions) about r2
    timeout: int = 20
    uboot: str = None  # the bootz command typed at U-Boot's prompt
    # Further (text to wait for, line to type) steps on the serial console,
    # after U-Boot's dialogue when there is one.
    dialogue: tuple = ()
    watch: dict = field(default_factory=dict)  # label -> address, for the translation log
    order: tuple = ()   # labels that must run, first runs in this order
    absent: tuple = ()  # labels that must never run
    # label -> address: the registers at every entry there are logged
    # (-d exec,cpu) for the checks below.
    registers: dict = field(default_factory=dict)
    # (start, end): the range of the last entry at label "clean", the
    # processor's clean routine (r0 = start, r11 = end): the final write-back.
    final_clean: tuple = None
    # (message, image file, load address): the boot must stop in
    # halt_with_message (label "halt") with this message, never reach the
    # kernel, and still run there at the timeout.
    halt: tuple = None
    # The test kernel's last report line; any other than PASS ends the run
    # with exit status 1.
    verdict: str = "PASS"


# --- Fixtures for the stub boots -------------------------------------------

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


# mrc p15, 0, r0, c1, c0, 0; orr r0, r0, #2; mcr p15, 0, r0, c1, c0, 0; isb:
# SCTLR.A (bit 1) set, so that QEMU faults on an unaligned access as an
# ARMv7 board does with the MMU off (memory is Strongly-ordered then).
ALIGNMENT_CHECK_PRELUDE = struct.pack("<4I", 0xEE110F10, 0xE3800002, 0xEE010F10, 0xF57FF06F)


def stub(r1, r2, entry, mode=None, alignment_check=False):
    """ldr r0-r2 and pc from the four literals behind the instructions;
    with MODE, first msr cpsr_c, #(I | F | MODE): that mode with IRQ and
    FIQ masked; with ALIGNMENT_CHECK, SCTLR.A is set first (ARMv7 only)."""
    code = [0xE321F0C0 | mode] if mode is not None else []
    prelude = struct.pack("<%dI" % len(code), *code)
    if alignment_check:
        prelude += ALIGNMENT_CHECK_PRELUDE
    loads = [0xE59F0000 | register << 12 | 8 for register in (0, 1, 2, 15)]
    return prelude + struct.pack("<8I", *loads, 0, r1, r2, entry)


def device_tree(work, name, memory):
    """A tree with one memory node per (base, size) and the test command
    line in /chosen."""
    nodes = "".join('\tmemory@%x {\n\t\tdevice_type = "memory";\n\t\treg = <0x%x 0x%x>;\n\t};\n'
                    % (base, base, size) for base, size in memory)
    source = ('/dts-v1/;\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n'
              '\tchosen {\n\t\tbootargs = "%s";\n\t};\n%s};\n' % (COMMAND_LINE, nodes))
    dts = write(os.path.join(work, name + ".dts"), source.encode())
    dtb = os.path.join(work, name + ".dtb")
    subprocess.run([DTC, "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True)
    return dtb


def move_tree_block(dtb, block, by):
    """DTB with one block ("rsvmap", "struct" or "strings") moved BY bytes
    further on: BY zero bytes go before it and as many after it as keep
    the blocks behind it at their 8-byte alignment; the header's offsets
    and total size follow.  The tree stays valid for libfdt."""
    fields = {"struct": 2, "strings": 3, "rsvmap": 4}  # header word numbers
    header = list(struct.unpack(">10I", dtb[:40]))
    offsets = {name: header[word] for name, word in fields.items()}
    start = offsets[block]
    end = min([offset for offset in offsets.values() if offset > start] + [header[1]])
    pad = -by % 8
    data = dtb[:start] + bytes(by) + dtb[start:end] + bytes(pad) + dtb[end:]
    for name, word in fields.items():
        if offsets[name] == start:
            header[word] += by
        elif offsets[name] > start:
            header[word] += by + pad
    header[1] += by + pad
    return struct.pack(">10I", *header) + data[40:]


def tag_list(ram_start, ram_size):
    """ATAG_CORE, ATAG_MEM, ATAG_CMDLINE, ATAG_NONE, and the report lines
    the test kernel prints about them."""
    cmdline = COMMAND_LINE.encode() + b"\0"
    cmdline += b"\0" * (-len(cmdline) % 4)
    cmdline_words = 2 + len(cmdline) // 4
    data = (struct.pack("<5I", 5, ATAG_CORE, 1, 4096, 0)
            + struct.pack("<4I", 4, ATAG_MEM, ram_size, ram_start)
            + struct.pack("<2I", cmdline_words, ATAG_CMDLINE) + cmdline
            + struct.pack("<2I", 0, 0))
    lines = ("atag tag=0x%08x size=0x00000005" % ATAG_CORE,
             "atag tag=0x%08x size=0x00000004 mem size=0x%08x start=0x%08x" % (ATAG_MEM, ram_size, ram_start),
             'atag tag=0x%08x size=0x%08x cmdline="%s"' % (ATAG_CMDLINE, cmdline_words, COMMAND_LINE),
             "atag end")
    return data, tuple(re.escape(line) for line in lines)


def stub_boot(work, name, machine, layout, image, load, kernel, r1, params, ram_end,
              hyp=False, mode=None, alignment_check=False, edit_tree=None, **expect):
    """A case booted through the stub: IMAGE at LOAD, the kernel expected at
    KERNEL.  PARAMS is ("dtb", [(base, size), ...]) or ("atag", (address,
    ram start, ram size)).  The stub and the tree go to the top of RAM; a
    tag list goes where PARAMS says.  MODE: the stub enters the image in
    that processor mode.  ALIGNMENT_CHECK makes the stub set SCTLR.A;
    EDIT_TREE, a function of the dtb's bytes, gives the bytes booted
    instead.  Refuses a fixture that lies in memory the image or the kernel
    will use."""
    stub_at = ram_end - 0x1000
    kind, value = params
    if kind == "dtb":
        r2 = ram_end - 0x10000
        params_file, lines = device_tree(work, name, value), (DTB_LINE,)
        if edit_tree:
            with open(params_file, "rb") as f:
                write(params_file, edit_tree(f.read()))
    else:
        r2, ram_start, ram_size = value
        data, lines = tag_list(ram_start, ram_size)
        params_file = write(os.path.join(work, name + ".atag"), data)
    # Image with stack and heap, section table, kernel, and a copy of the
    # image with its heap above the kernel; 1 MiB spare for the kernel's own
    # zero area.
    used = (min(load, kernel - SECTION_TABLE_SIZE),
            max(load + layout.early_heap_end, kernel + layout.kernel_size + 0x900 + layout.early_heap_end) + MIB)
    stub_code = stub(r1, r2, load, mode, alignment_check)
    for what, at, size in (("stub", stub_at, len(stub_code)), ("r2", r2, os.path.getsize(params_file))):
        if at < used[1] and at + size > used[0]:
            sys.exit("%s: the %s at 0x%08x lies in memory the boot uses (0x%08x-0x%08x)"
                     % (name, what, at, used[0], used[1]))
    stub_file = write(os.path.join(work, name + ".stub"), stub_code)
    loader = "loader,file=%s,addr=0x%x,force-raw=on"
    qemu = machine + ["-device", loader % (image, load), "-device", loader % (params_file, r2),
                      "-device", loader % (stub_file, stub_at),
                      "-device", "loader,addr=0x%x,cpu-num=0" % stub_at]
    return Case(name, qemu, r1=r1, r2=r2, load=kernel, hyp=hyp, **{"lines": lines, **expect})


# --- The cases ---------------------------------------------------------------

def direct_cases(image):
    """QEMU's own loader: board, processor, memory, r1, r2, RAM start.
    On virt QEMU puts its tree at RAM start + 128 MiB once there are 256 MiB
    or more (also with 2 GiB); the other boards get a tag list at RAM start
    + 0x100."""
    virt, virt_hyp = "virt", "virt,virtualization=on"
    table = [
        # board           cpu          -m    r1            r2          RAM start
        (virt,            "cortex-a15", 256, NO_MACHINE,   0x48000000, 0x40000000),
        (virt,            "cortex-a15", 2048, NO_MACHINE,  0x48000000, 0x40000000),
        (virt,            "cortex-a7",  256, NO_MACHINE,   0x48000000, 0x40000000),
        (virt,            "cortex-a7",  2048, NO_MACHINE,  0x48000000, 0x40000000),
        (virt_hyp,        "cortex-a15", 256, NO_MACHINE,   0x48000000, 0x40000000),
        (virt_hyp,        "cortex-a7",  256, NO_MACHINE,   0x48000000, 0x40000000),
        ("vexpress-a15",  "cortex-a15", None, VEXPRESS,    0x80000100, 0x80000000),
        ("realview-eb",   "cortex-a8",  None, REALVIEW_EB, 0x00000100, 0),
        ("realview-eb-mpcore", "arm11mpcore", None, REALVIEW_EB, 0x00000100, 0),
        ("realview-pbx-a9", "cortex-a9", None, REALVIEW_PBX, 0x00000100, 0),
        ("versatilepb",   "arm926",     None, VERSATILEPB, 0x00000100, 0),
        ("versatilepb",   "arm1136",    None, VERSATILEPB, 0x00000100, 0),
        ("integratorcp",  "arm926",     None, INTEGRATORCP, 0x00000100, 0),
        ("integratorcp",  "arm946",     None, INTEGRATORCP, 0x00000100, 0),
        ("integratorcp",  "arm1026",    None, INTEGRATORCP, 0x00000100, 0),
        ("raspi0",        "arm1176",    512, RASPI0,       0x00000100, 0),
        ("sx1",           "ti925t",     None, SX1,         0x10000100, 0x10000000),
        ("mainstone",     "pxa270",     None, MAINSTONE,   0xA0000100, 0xA0000000),
        # StrongARM: ARMv4, no bx.
        ("collie",        "sa1110",     None, COLLIE,      0xC0000100, 0xC0000000),
    ]
    cases = []
    for board, cpu, memory, r1, r2, ram_start in table:
        hyp = board == virt_hyp
        name = "qemu-%s-%s%s" % ("virt-hyp" if hyp else board, cpu, "-%dm" % memory if memory else "")
        qemu = ["-M", board, "-cpu", cpu] + (["-m", str(memory)] if memory else [])
        qemu += ["-kernel", image, "-append", COMMAND_LINE]
        lines = (DTB_LINE,) if board.startswith(virt) else ATAG_LINES
        cases.append(Case(name, qemu, r1=r1, r2=r2, load=ram_start + KERNEL_RAM_OFFSET, hyp=hyp, lines=lines))
    return cases


def uboot_cases(image):
    """U-Boot on virt: the image loaded at 0x42000000, above the kernel's
    end, so it stays where it is; r2 is U-Boot's own tree, whose address
    U-Boot is asked for first.  machid sets r1 (U-Boot passes 0 otherwise)."""
    cases = []
    for name, board, hyp in (("uboot-virt-svc", "virt", False),
                             ("uboot-virt-hyp", "virt,virtualization=on", True)):
        qemu = ["-M", board, "-cpu", "cortex-a15", "-m", "256", "-bios", UBOOT,
                "-device", "loader,file=%s,addr=0x42000000,force-raw=on" % image]
        cases.append(Case(name, qemu, r1=NO_MACHINE, r2=None, load=0x40008000, hyp=hyp,
                          lines=(r"dtb chosen .*",), timeout=40,
                          uboot="bootz 0x42000000 - ${fdtcontroladdr}"))
    return cases


def placement_cases(work, layout, image, edge, edge_image, plus_one, plus_one_image):
    """The start-up head's placement rules, each steered by where the stub
    puts the image and by the memory the tree describes.  virt's RAM runs
    from 0x40000000 to 0x50000000 (-m 256); below 0x40100000 lies QEMU's
    own tree, which no loaded file may overlap.  A RAM start taken from a
    memory node that does not hold the image's 128 MiB guess is the lowest
    base rounded up to 2 MiB."""
    ram, ram_end = 0x40000000, 0x50000000
    virt = ["-M", "virt", "-cpu", "cortex-a15", "-m", "256"]
    virt_hyp = ["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "256"]
    whole_ram = ("dtb", [(ram, ram_end - ram)])

    def ram_from(base):
        return ("dtb", [(base, ram_end - base)])

    cases = []

    def add(name, machine, load, kernel, params, image_file=image, layout_of=layout, r1=NO_MACHINE,
            end=ram_end, **expect):
        cases.append(stub_boot(work, name, machine, layout_of, image_file, load, kernel, r1, params,
                               end, **expect))

    # The kernel exactly at the early-cache limit: caches at once, and
    # far enough above the image that nothing moves.
    start = align_up(ram + MIB + layout.early_cache_limit, 2 * MIB)
    kernel = start + KERNEL_RAM_OFFSET
    add("place-at-cache-limit", virt, kernel - layout.early_cache_limit, kernel, ram_from(start))

    # The kernel exactly at stack top + heap + section table, below the
    # early-cache limit: no copy, the caches wait for startup_fixup.
    room = layout.stack_top + EARLY_HEAP_SIZE + SECTION_TABLE_SIZE
    start = align_up(ram + MIB + room, 2 * MIB)
    kernel = start + KERNEL_RAM_OFFSET
    load = kernel - room
    add("place-above-heap-deferred", virt, load, kernel, ram_from(start),
        watch={"startup_fixup": load + layout.startup_fixup, "caches_enable": load + layout.caches_enable},
        order=("startup_fixup", "caches_enable"))

    # The kernel area ends exactly at startup_fixup: no copy, and the
    # final write-back still covers the whole kernel (it overwrote all of
    # the head before startup_fixup).  The same place with a kernel one
    # byte longer: the image must copy itself.
    kernel = ram + KERNEL_RAM_OFFSET
    load = kernel + edge.kernel_size - edge.startup_fixup
    if plus_one.startup_fixup != edge.startup_fixup or plus_one.kernel_size != edge.kernel_size + 1:
        sys.exit("the plus-one image must differ from the edge image by one more byte of kernel")
    add("place-end-at-fixup", virt, load, kernel, whole_ram, image_file=edge_image, layout_of=edge,
        watch={"startup_fixup": load + edge.startup_fixup}, order=("startup_fixup",),
        registers={"clean": load + edge.cache_clean_v7}, final_clean=(kernel, kernel + edge.kernel_size))
    add("place-end-past-fixup", virt, load, kernel, whole_ram, image_file=plus_one_image,
        layout_of=plus_one,
        watch={"startup_fixup": load + plus_one.startup_fixup,
               "copy's startup_fixup": plus_one.copied_fixup(load, kernel)},
        order=("copy's startup_fixup",), absent=("startup_fixup",))

    # The kernel inside the running image, below the early-cache limit:
    # caches deferred, and the image copies itself.
    load = 0x40100000
    start = align_up(load + 2 * MIB, 2 * MIB)
    add("place-inside-deferred-copy", virt, load, start + KERNEL_RAM_OFFSET, ram_from(start))

    # Booted in HYP, the kernel starting at placement_check: deferred
    # caches and a copy, and the kernel overwrites the HYP stub at its first
    # place, so the kernel is reached in HYP mode only if HVBAR followed the
    # copy.
    start = 0x40200000
    kernel = start + KERNEL_RAM_OFFSET
    load = kernel - layout.placement_check
    if kernel >= load + layout.hyp_vector_table:
        sys.exit("place-hyp-deferred-copy: the kernel would not overwrite the first HYP vector table")
    add("place-hyp-deferred-copy", virt_hyp, load, kernel, ram_from(start), hyp=True)

    # A tag list: the RAM start is the 128 MiB guess, here not 0.
    load = 0x08100000
    add("place-atag-guess", ["-M", "versatilepb", "-m", "256"], load, 0x08000000 + KERNEL_RAM_OFFSET,
        ("atag", (0x08000100, 0, 0x10000000)), r1=VERSATILEPB, end=0x10000000)

    # No memory node holds the guess: the lowest base (not the first
    # node's) rounded up to 2 MiB.
    add("place-lowest-base-rounded", virt, 0x40100000, 0x44200000 + KERNEL_RAM_OFFSET,
        ("dtb", [(0x48000000, 0x08000000), (0x44100000, 0x03F00000)]))

    # Loaded at the link address, 0, with the kernel above the image: the
    # displacement is 0 throughout and the GOT stays as linked.
    start = align_up(layout.early_cache_limit, 2 * MIB)
    add("place-at-link-address", ["-M", "versatilepb", "-m", "256"], 0, start + KERNEL_RAM_OFFSET,
        ("dtb", [(start, 0x10000000 - start)]), r1=VERSATILEPB, end=0x10000000)
    return cases


def entry_mode_cases(work, layout, image):
    """The image entered in each privileged mode, with IRQ and FIQ masked,
    by the stub (HYP: as QEMU starts the processor on virt with
    virtualization=on).  The tree puts the RAM start at 0x42000000, away
    from the 128 MiB guess, so a tree pointer lost on the way to
    supervisor mode (FIQ mode banks r8-r12) shows in r2 and in the
    kernel's address."""
    ram_end, start = 0x50000000, 0x42000000
    cases = []
    for name, mode in (("fiq", 0x11), ("irq", 0x12), ("abort", 0x17), ("undefined", 0x1B),
                       ("system", 0x1F), ("svc", 0x13), ("hyp", None)):
        hyp = mode is None
        machine = ["-M", "virt,virtualization=on" if hyp else "virt", "-cpu", "cortex-a15", "-m", "256"]
        cases.append(stub_boot(work, "entry-mode-" + name, machine, layout, image, 0x40100000,
                               start + KERNEL_RAM_OFFSET, NO_MACHINE, ("dtb", [(start, ram_end - start)]),
                               ram_end, hyp=hyp, mode=mode))
    return cases


def size_word_cases(work, layout, image):
    """Size words whose sums pass 4 GiB: the boot must halt with the
    decoder's corrupt-data message before the decoder writes anything (or
    a copy is made).  The image at 0x40100000 lies inside the kernel area
    of a RAM start at 0x40000000, where a wrapped end made it decode over
    itself; with a RAM start at 0x42000000 the kernel lies above it and no
    copy is considered.  Each image is IMAGE with its size word replaced."""
    ram_end, load = 0x50000000, 0x40100000
    kernel = 0x40000000 + KERNEL_RAM_OFFSET
    cases = []
    for name, size, start in (
            ("all-ones", 0xFFFFFFFF, 0x40000000),
            # The kernel's end one byte past 4 GiB.
            ("end-past-4g", (1 << 32) - kernel + 1, 0x40000000),
            # The kernel ends below 4 GiB, above the image, so the image
            # would copy itself beyond 4 GiB.
            ("copy-past-4g", (1 << 32) - kernel - 0x100, 0x40000000),
            ("above-image-all-ones", 0xFFFFFFFF, 0x42000000)):
        with open(image, "rb") as f:
            data = bytearray(f.read())
        data[layout.uncompressed_size_word:layout.uncompressed_size_word + 4] = struct.pack("<I", size)
        image_file = write(os.path.join(work, "size-%s.img" % name), data)
        cases.append(stub_boot(work, "size-" + name, ["-M", "virt", "-cpu", "cortex-a15", "-m", "256"],
                               layout, image_file, load, start + KERNEL_RAM_OFFSET, NO_MACHINE,
                               ("dtb", [(start, ram_end - start)]),
                               ram_end, timeout=3, halt=("XZ-compressed data is corrupt", image_file, load),
                               registers={"halt": load + layout.halt_with_message},
                               watch={"decompress_payload": load + layout.decompress_payload},
                               absent=("decompress_payload",)))
    return cases


def alignment_check_cases(work, image, layout):
    """Boots with SCTLR.A set by the stub, so that an unaligned access
    faults under QEMU as on a board until the caches go on (turning them
    on clears A).  The image runs at 0x40100000; the tree's only memory
    node starts at 0x40200000 and does not hold the 128 MiB guess,
    0x40000000.  Read, the tree puts the kernel inside the running image:
    the caches wait for startup_fixup (caches_enable never runs at its
    first place) and the image copies itself, so the whole road up to
    there runs with the check on.  With the structure block at an offset
    that is not a multiple of 4, libfdt's word loads from it would fault:
    the tree is not read, the guess stands, and the test kernel finds the
    tree broken.  The strings block needs no alignment: read byte by byte,
    its tree still gives the RAM start."""
    virt = ["-M", "virt", "-cpu", "cortex-a15", "-m", "256"]
    load, start, ram_end = 0x40100000, 0x40200000, 0x50000000
    memory = ("dtb", [(start, ram_end - start)])
    kernel, guess_kernel = start + KERNEL_RAM_OFFSET, 0x40000000 + KERNEL_RAM_OFFSET
    read = {"watch": {"caches_enable": load + layout.caches_enable,
                      "copy's startup_fixup": layout.copied_fixup(load, kernel)},
            "order": ("copy's startup_fixup",), "absent": ("caches_enable",)}
    guess = {"lines": (re.escape("dtb bad structure block"),), "verdict": "FAIL r2"}
    table = [
        # name                    block      by  kernel        expect
        ("align-check-tree",      None,      0,  kernel,       read),
        ("align-check-struct-1",  "struct",  1,  guess_kernel, guess),
        ("align-check-struct-2",  "struct",  2,  guess_kernel, guess),
        ("align-check-strings-1", "strings", 1,  kernel,       read),
    ]
    cases = []
    for name, block, by, kernel_at, expect in table:
        edit = (lambda dtb, block=block, by=by: move_tree_block(dtb, block, by)) if block else None
        cases.append(stub_boot(work, name, virt, layout, image, load, kernel_at, NO_MACHINE, memory,
                               ram_end, alignment_check=True, edit_tree=edit, **expect))
    return cases


# --- Running one boot --------------------------------------------------------

def qemu_command(case, trace_log):
    command = [QEMU, "-display", "none", "-monitor", "none", "-serial", "stdio", "-semihosting"]
    command += ["-nic", "none"]  # no default network card, nor the option ROM it loads
    command += case.qemu
    if case.watch or case.registers:
        addresses = list(case.watch.values()) + list(case.registers.values())
        flags = (["in_asm"] if case.watch else []) + (["exec", "cpu", "nochain"] if case.registers else [])
        command += ["-d", ",".join(flags), "-dfilter", ",".join("0x%x+4" % a for a in addresses),
                    "-D", trace_log]
    return command


def run_qemu(case, command):
    """Runs QEMU with stdout and stderr (where semihosting writes) in one
    stream.  For U-Boot, stops its autoboot, asks for the tree's address,
    sets machid and types the bootz command; then types the case's
    dialogue lines, each when its text has appeared.  Returns (status or None on
    timeout, output, r2 as U-Boot reported it)."""
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env)
    deadline = time.monotonic() + case.timeout
    output = b""
    # U-Boot dialogue: (text to wait for, line to send).
    steps = []
    if case.uboot:
        steps = [(b"Hit any key to stop autoboot", b""), (b"=> ", b"printenv fdtcontroladdr"),
                 (b"=> ", b"setenv machid ffffffff"), (b"=> ", case.uboot.encode())]
    steps += [(wait.encode(), line.encode()) for wait, line in case.dialogue]
    seen = 0  # output consumed by the dialogue so far
    r2 = None
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                process.kill()
                process.wait()
                return None, output.decode(errors="replace"), r2
            ready, _, _ = select.select([process.stdout], [], [], left)
            if ready:
                data = os.read(process.stdout.fileno(), 65536)
                if not data:
                    break
                output += data
            while steps:
                at = output.find(steps[0][0], seen)
                if at < 0:
                    break
                seen = at + len(steps[0][0])
                process.stdin.write(steps.pop(0)[1] + b"\n")
                process.stdin.flush()
            match = re.search(rb"fdtcontroladdr=([0-9a-f]+)", output)
            if match:
                r2 = int(match.group(1), 16)
        process.stdin.close()
        try:
            status = process.wait(max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return status, output.decode(errors="replace"), r2


def translations(trace_log, watch):
    """Labels of WATCH in the order their addresses were first translated,
    that is first run."""
    starts = []
    if os.path.exists(trace_log):
        with open(trace_log, errors="replace") as f:
            previous = ""
            for line in f:
                match = re.match(r"0x([0-9a-f]+):", line)
                if match and previous.startswith("IN:"):
                    starts.append(int(match.group(1), 16))
                previous = line
    by_address = {address: label for label, address in watch.items()}
    order = []
    for address in starts:
        label = by_address.get(address)
        if label and label not in order:
            order.append(label)
    return order


def entries(trace_log, address):
    """The registers (r0-r15) at every entry at ADDRESS, in the order they
    ran, from the -d exec,cpu log: a "Trace" line naming the pc, then the
    register lines."""
    found, current = [], None
    if os.path.exists(trace_log):
        with open(trace_log, errors="replace") as f:
            for line in f:
                match = re.match(r"Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/", line)
                if match:
                    current = {} if int(match.group(1), 16) == address else None
                    if current is not None:
                        found.append(current)
                elif current is not None:
                    for number, value in re.findall(r"R(\d\d)=([0-9a-f]{8})", line):
                        current[int(number)] = int(value, 16)
    return found


def check_halt(case, status, output, trace_log):
    """A boot that must stop in halt_with_message with the case's message
    and never reach the kernel."""
    message, image_file, load = case.halt
    problems = [] if status is None else ["exit status %d, not halted" % status]
    problems += ["the test kernel ran"] if "TEST-KERNEL: " in output else []
    halts = entries(trace_log, case.registers["halt"])
    if not halts:
        problems.append("halt_with_message (0x%08x) not reached" % case.registers["halt"])
    else:
        with open(image_file, "rb") as f:
            f.seek(max(0, halts[0][0] - load))  # past the end reads nothing
            text = f.read(len(message) + 1) if halts[0][0] >= load else b""
        if text != message.encode() + b"\0":
            problems.append("halted with %r, not %r" % (text.split(b"\0")[0].decode(errors="replace"), message))
    ran = translations(trace_log, case.watch)
    return problems + ["%s (0x%08x) ran" % (label, case.watch[label]) for label in case.absent if label in ran]


def check(case, status, output, r2, trace_log):
    """The reasons the boot failed; empty when it passed."""
    if case.halt:
        return check_halt(case, status, output, trace_log)
    if status is None:
        return ["no exit within %d s" % case.timeout]
    # The verdict line itself is no failure marker when it is expected.
    scanned = re.sub(r"^TEST-KERNEL: %s\r?$" % re.escape(case.verdict), "", output, flags=re.M)
    problems = ["shows '%s'" % marker for marker in FAILURE_MARKERS if marker in scanned]
    if status != (0 if case.verdict == "PASS" else 1):
        problems.append("exit status %d" % status)
    if case.uboot and r2 is None:
        return problems + ["U-Boot did not tell fdtcontroladdr"]
    report = [line[len("TEST-KERNEL: "):].rstrip("\r")
              for line in output.splitlines() if line.startswith("TEST-KERNEL: ")]
    if not report:
        return problems + ["no report from the test kernel"]
    expected = [re.escape("r0=0x00000000 r1=0x%08x r2=0x%08x" % (case.r1, case.r2 if r2 is None else r2)),
                re.escape(HYP_LINE if case.hyp else SVC_LINE),
                re.escape("load=0x%08x" % case.load),
                r"crc=ok 0x[0-9a-f]{8}"]
    for pattern in expected + list(case.lines):
        if not any(re.fullmatch(pattern, line) for line in report):
            # Show the line that stands where the expected one should.
            key = re.match(r"[a-z0-9]+", pattern.replace("\\", "")).group(0)
            got = [line for line in report if line.startswith(key)]
            problems.append("expected '%s', got '%s'" % (pattern.replace("\\", ""), got[0]) if got
                            else "no line '%s'" % pattern.replace("\\", ""))
    if report[-1] != case.verdict:
        problems.append("last report line '%s', not %s" % (report[-1], case.verdict))
    if case.watch:
        ran = translations(trace_log, case.watch)
        if [label for label in ran if label in case.order] != list(case.order):
            problems.append("first runs: %s; expected %s in this order"
                            % (", ".join(ran) or "none watched", ", ".join(case.order)))
        problems += ["%s (0x%08x) ran" % (label, case.watch[label]) for label in case.absent if label in ran]
    if case.final_clean:
        cleans = entries(trace_log, case.registers["clean"])
        got = (cleans[-1].get(0), cleans[-1].get(11)) if cleans else None
        if got != case.final_clean:
            problems.append("final write-back %s, expected [0x%08x, 0x%08x)"
                            % ("[0x%08x, 0x%08x)" % got if got else "not seen", *case.final_clean))
    return problems


def run_case(case, work):
    log = os.path.join(work, case.name + ".log")
    trace_log = os.path.join(work, case.name + ".trace")
    if os.path.exists(trace_log):
        os.remove(trace_log)
    command = qemu_command(case, trace_log)
    began = time.monotonic()
    status, output, r2 = run_qemu(case, command)
    with open(log, "w") as f:
        f.write("%s\n(%s after %.1f s)\n\n%s" % (shlex.join(command),
                "no exit" if status is None else "exit status %d" % status,
                time.monotonic() - began, output))
    problems = check(case, status, output, r2, trace_log)
    if problems:
        return "FAIL %s: %s (log: %s)" % (case.name, "; ".join(problems), log)
    return "PASS %s" % case.name


# --- Main --------------------------------------------------------------------

def demo(args):
    status = 0
    for title, board in (("virt, supervisor mode", "virt"), ("virt, HYP mode", "virt,virtualization=on")):
        case = Case("demo", ["-M", board, "-cpu", "cortex-a15", "-m", "256", "-kernel", args.image,
                             "-append", COMMAND_LINE])
        command = qemu_command(case, None)
        print("== %s: %s" % (title, shlex.join(command)), flush=True)
        code, output, _ = run_qemu(case, command)
        report = [line.rstrip("\r") for line in output.splitlines() if line.startswith("TEST-KERNEL: ")]
        print("\n".join(report) if report else "(no report)")
        if code is None:
            print("(no exit within %d s)" % case.timeout)
        elif code != 0:
            print("(exit status %d)" % code)
        if code != 0:
            status = 1
    return status


def edge_kernel(args):
    fixup = Layout.symbols(args.elf, ("startup_fixup",))["startup_fixup"]
    with open(args.kernel, "rb") as f:
        data = f.read()
    if not data:
        sys.exit("%s: empty" % args.kernel)
    padding = (fixup - len(data)) % 4096 + args.extra
    write(args.out + ".tmp", data + bytes(padding))
    os.replace(args.out + ".tmp", args.out)
    return 0


def run(args):
    for tool in (QEMU, NM, DTC):
        if not shutil.which(tool):
            sys.exit("error: %s not found (packages qemu-system-arm, gcc-arm-none-eabi, device-tree-compiler)" % tool)
    if not os.path.isfile(UBOOT):
        sys.exit("error: %s not found (package u-boot-qemu)" % UBOOT)
    for path in (args.image, args.elf, args.edge_image, args.edge_elf, args.plus_one_image, args.plus_one_elf):
        if not os.path.isfile(path):
            sys.exit("not found: %s" % path)
    os.makedirs(args.work, exist_ok=True)
    layout = Layout(args.image, args.elf)
    edge = Layout(args.edge_image, args.edge_elf)
    plus_one = Layout(args.plus_one_image, args.plus_one_elf)
    cases = (direct_cases(args.image) + uboot_cases(args.image)
             + placement_cases(args.work, layout, args.image, edge, args.edge_image, plus_one,
                               args.plus_one_image)
             + entry_mode_cases(args.work, layout, args.image) + size_word_cases(args.work, layout, args.image)
             + alignment_check_cases(args.work, args.image, layout))
    cases = select_cases(cases, args.patterns)
    if args.list:
        print("\n".join(case.name for case in cases))
        return 0
    return run_cases(cases, args.jobs, lambda case: run_case(case, args.work))


def select_cases(cases, patterns):
    """The cases whose names match one of the shell-style patterns (all without any)."""
    if not patterns:
        return cases
    chosen = [case for case in cases if any(fnmatch.fnmatch(case.name, p) for p in patterns)]
    if not chosen:
        sys.exit("no case matches %s" % " ".join(patterns))
    return chosen


def run_cases(cases, jobs, run_one):
    """Runs the cases in parallel, prints each PASS/FAIL line in case order and
    the closing count; the exit status is 1 when any case failed."""
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = [pool.submit(run_one, case) for case in cases]
        for future in futures:
            line = future.result()
            failed += line.startswith("FAIL")
            print(line, flush=True)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    runner = commands.add_parser("run", help="run the boot cases")
    for name in ("image", "elf", "edge-image", "edge-elf", "plus-one-image", "plus-one-elf", "work"):
        runner.add_argument("--" + name, required=True)
    runner.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    runner.add_argument("--list", action="store_true", help="print the case names and stop")
    runner.add_argument("patterns", nargs="*")
    runner.set_defaults(action=run)
    demo_parser = commands.add_parser("demo", help="boot on virt in SVC and HYP, print the reports")
    demo_parser.add_argument("--image", required=True)
    demo_parser.set_defaults(action=demo)
    edge = commands.add_parser("edge-kernel", help="the kernel padded to end at startup_fixup")
    edge.add_argument("--elf", required=True)
    edge.add_argument("--extra", type=int, default=0)
    edge.add_argument("kernel")
    edge.add_argument("out")
    edge.set_defaults(action=edge_kernel)
    args = parser.parse_args()
    return args.action(args)


if __name__ == "__main__":
    sys.exit(main())
