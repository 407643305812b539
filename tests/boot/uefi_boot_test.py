#!/usr/bin/python3
"""Boots the image as a UEFI application under real firmware and checks the
stub's console and the test kernel's report.

    uefi_boot_test.py run --image IMG --work DIR [--elf ELF]
                      [--oversized-image IMG] [--jobs N] [--list]
                      [CASE-PATTERN...]
        Runs every case (or those whose names match one of the shell-style
        patterns), in parallel, and prints "PASS <case>" or
        "FAIL <case>: why" for each, in table order, then
        "N passed, M failed".  Exits 1 when a case failed.
    uefi_boot_test.py demo --image IMG --work DIR
        Boots IMG once under edk2 with kernel and stub options and prints
        the console text and the test kernel's whole report.

Two firmwares, both on -M virt with a Cortex-A15:
  - edk2 for 32-bit ARM (AAVMF32) from two pflash drives, each run with its
    own copy of the variable store (for a Secure Boot case, a store with a
    throwaway key enrolled and the image signed with it: see
    secure_boot_keys.py); QEMU hands the image to the firmware (-kernel)
    with the -append text as its load options, or, for the "dtb=" cases,
    the image lies on a FAT disk beside a device-tree file made with dtc,
    and edk2's shell starts it from there with the options (startup.nsh),
    then powers off should the image return;
  - U-Boot, driven at its prompt: the image is loaded from a FAT file
    system on a virtio disk and started with bootefi, U-Boot's own device
    tree published as the firmware's tree and "bootargs" as load options;
    for a TPM case, with a fresh swtpm TPM 2.0 behind virt's tpm-tis-device,
    which U-Boot starts and measures into, offering its log through
    EFI_TCG2_PROTOCOL.

A boot passes when QEMU exits with 0 within the case's time limit, shows
none of the boot tests' failure markers, the stub's console lines are
exactly the messages expected at the log level the options select, and the
test kernel's report shows the UEFI hand-over: r0 = 0, r1 = 0xffffffff,
r2 the tree the stub built, supervisor mode with MMU and data cache off,
the kernel at a 2 MiB boundary + 0x8000, an empty reserve map, the command
line in /chosen "bootargs", the "quarn,uefi-*" properties consistent
with each other, and the configuration tables the kernel finds through
them (efi_tables) holding the firmware's device tree and the stub's own,
the processor-state table among them matching the mode and MMU state the
stub reported.
A case with an initrd gives edk2 a file of random bytes (-initrd): unless
"noinitrd" stops the stub, /chosen must name a range in RAM that holds
exactly that file, by size and CRC-32, else no initrd at all.
One case runs under QEMU's gdb stub with a read watchpoint on the link-time
address of the stack-protector guard (from --elf), which the image must
never read; one starts --oversized-image, whose kernel is too big for the
stub's reserve, and expects the stub to refuse it and return to the shell.
"""

import argparse
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import threading
import zlib
import tempfile
import time
from contextlib import contextmanager
from dataclasses import dataclass, replace

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boot_test  # noqa: E402  (the boot-loader road's runner: QEMU driving, markers, report lines)
import secure_boot_keys  # noqa: E402

EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
MKFS_VFAT = "mkfs.vfat"
SWTPM = "swtpm"
MCOPY = "mcopy"
MMD = "mmd"

MIB = 1 << 20
RAM_START, RAM_SIZE = 0x40000000, 512 * MIB  # virt with -m 512
KERNEL_RAM_OFFSET = 0x8000
RESERVE_OFFSET = 0x3000        # the kernel reserve starts this far above kernel_base
KERNEL_ROOM = 32 * MIB + RESERVE_OFFSET - KERNEL_RAM_OFFSET  # from the kernel to the reserve's end
OVERSIZED_KERNEL = 40 * MIB    # the kernel of --oversized-image (tests/boot/uefi_boot.mk)
MEMORY_DESCRIPTOR_MIN = 40     # EFI_MEMORY_DESCRIPTOR on this target
MEMORY_DESCRIPTOR_VERSION = 1

# The stub's log levels: the initial one, after "quiet", after "efi=debug".
LEVEL_DEFAULT, LEVEL_QUIET, LEVEL_DEBUG = 7, 4, 10
ERROR, WARNING, INFO, DEBUG = 3, 4, 6, 7

PREFIX = "EFI stub: "

# The boot tests' markers, and how the firmwares report a fault of the code
# they run (edk2: "Prefetch Abort Exception PC at ...").
FAILURE_MARKERS = boot_test.FAILURE_MARKERS + ("Exception PC at", "ASSERT")


def parameters(cmdline):
    """The blank-separated words of a command line; blanks inside double
    quotes do not separate."""
    words, word, quoted = [], "", False
    for char in cmdline or "":
        if char == '"':
            quoted = not quoted
        if char in " \t" and not quoted:
            if word:
                words.append(word)
            word = ""
        else:
            word += char
    return words + ([word] if word else [])


def stub_parameters(cmdline):
    """The parameter names the stub acts on: those in front of a bare "--"."""
    names = []
    for word in parameters(cmdline):
        if word == "--":
            break
        names.append(word.partition("=")[0])
    return names


def log_level(cmdline):
    """The stub's log level after its options: the last of "quiet" and an
    "efi" list holding "debug" wins; a bare "--" ends the stub's options."""
    level = LEVEL_DEFAULT
    for word in parameters(cmdline):
        name, _, value = word.partition("=")
        if word == "--":
            break
        if name == "quiet":
            level = LEVEL_QUIET
        elif name == "efi" and "debug" in value.split(","):
            level = LEVEL_DEBUG
    return level


@dataclass
class Message:
    level: int
    pattern: str            # regular expression for the text after the prefix
    optional: bool = False  # printed or not by where the firmware's memory lies
    check: str = None       # name of the consistency check on its numbers
    secure_boot: bool = False  # printed only with Secure Boot on
    dtb_option: bool = False   # printed only when the command line holds "dtb="
    tpm: bool = False          # printed only with a TPM (see below)


def expected_messages(case):
    """The stub's console lines on a good boot of the case.  The processor
    report and the command line's come before the options are parsed, so
    they show at every level; the rest needs the level the options leave."""
    seen = [Message(INFO, re.escape("Entering in SVC mode with MMU enabled"))]
    if case.bootargs is not None:
        seen.append(Message(ERROR, re.escape("ERROR: Command line is too long: truncated to %d bytes"
                                             % len(case.expected_bootargs().encode()))))
    later = [Message(INFO, re.escape("Booting Quarn Kernel..."))]
    later += [Message(ERROR, re.escape("ERROR: " + text)) for text in case.graphics_errors]
    later += [Message(INFO, r"Free memory starts at 0x([0-9a-f]+), setting kernel_base to 0x([0-9a-f]+)",
                     optional=True, check="free memory"),
             Message(DEBUG, r"DEBUG: image addr == 0x([0-9a-f]+), reserve_addr == 0x([0-9a-f]+)",
                     check="image addr")]
    if case.oversized:
        # Refused right after the placement, and back to the firmware.
        later += [Message(ERROR, re.escape("ERROR: Kernel of %d bytes does not fit in its %d-byte reserve"
                                           % (OVERSIZED_KERNEL, KERNEL_ROOM))),
                  Message(ERROR, re.escape("ERROR: Failed to relocate kernel"))]
        return seen + [message for message in later if message.level < log_level(case.expected_bootargs())]
    later += [Message(INFO, re.escape("UEFI Secure Boot is enabled."), secure_boot=True),
             Message(ERROR, re.escape("ERROR: Ignoring DTB from command line."), secure_boot=True,
                     dtb_option=True)]
    if case.dtb == "fails":
        # The loader's message, the boot sequence's, and back to the firmware.
        later += [Message(ERROR, re.escape("ERROR: " + case.dtb_error)),
                  Message(ERROR, re.escape("ERROR: Failed to load device tree!"))]
    else:
        later.append(Message(INFO, re.escape("Using DTB from command line" if case.dtb == "file"
                                             else "Using DTB from configuration table")))
        if case.initrd_expected():
            later.append(Message(INFO, re.escape("Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path")))
        # With a TPM, U-Boot offers an EFI_RNG_PROTOCOL backed by it, whose
        # GetRNG fails on this machine (swtpm behind tpm-tis-device).
        later.append(Message(WARNING, re.escape("WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL"),
                             tpm=True))
        later.append(Message(INFO, re.escape("Exiting boot services...")))
    level = log_level(case.expected_bootargs())
    return seen + [message for message in later if message.level < level
                   and (case.secure_boot or not message.secure_boot)
                   and (case.tpm or not message.tpm)
                   and ("dtb=" in (case.cmdline or "") or not message.dtb_option)]


@dataclass
class Case:
    name: str
    firmware: str          # "edk2" or "uboot"
    cmdline: str = None    # load options (-append for edk2, bootargs for U-Boot); None: none
    bootargs: str = None   # the command line the kernel gets, when the stub has to cut it
    qemu: tuple = ()       # more QEMU arguments
    rng: bool = False      # the machine has a random number generator
    # The graphics mode the frame-buffer table must describe, (width,
    # height); None: the machine has no graphics output and no table.
    framebuffer: tuple = None
    graphics_errors: tuple = ()  # the graphics step's error texts
    listing: tuple = ()    # the mode listing's lines, in a row on the console
    dialogue: tuple = ()   # (text to wait for, line to type) on the serial console
    secure_boot: bool = False  # a key enrolled in the firmware, the image signed with it
    # PCI bus masters: "firmware" when the firmware's state is reported (a
    # bridge and a device on bus 0 with bus-master enable on, so that a
    # change would show), else the name of such a case, booted alongside
    # with the same machine, against which this one is compared.
    pci: str = None
    tpm: bool = False      # a software TPM 2.0 behind QEMU's TPM device
    timeout: int = 30
    initrd: int = 0        # bytes of random initrd given to edk2 (-initrd); 0: none
    # A read watchpoint through QEMU's gdb stub on the link-time address of
    # the stack-protector guard: the image must never read it (see
    # guard_watch).
    watch_guard: bool = False
    # Started from --oversized-image, whose kernel is too big for the
    # reserve: refused before the exit, the image returns to the shell.
    oversized: bool = False

    def load_options(self):
        """The command line as the firmware hands it to the stub: with
        -initrd edk2 adds "initrd=initrd", which the stub leaves alone."""
        if self.initrd and self.firmware == "edk2":
            return "initrd=initrd" if self.cmdline is None else self.cmdline + " initrd=initrd"
        return self.cmdline

    # Where the tree comes from: "table" (the firmware's), "file" (the
    # disk's dtb= file, which edk2's shell starts the image with) or
    # "fails" (a dtb= file that cannot be read, with the loader's message
    # dtb_error: the image returns to the shell).
    dtb: str = "table"
    dtb_error: str = None

    def from_shell(self):
        return self.dtb != "table" or self.oversized

    def returns(self):
        """The image gives up before the exit and returns to the shell."""
        return self.dtb == "fails" or self.oversized

    def expected_bootargs(self):
        # edk2's shell passes the command as typed, the image's path first.
        if self.from_shell():
            return SHELL_IMAGE + " " + self.cmdline
        return self.load_options() if self.bootargs is None else self.bootargs

    def initrd_expected(self):
        return self.initrd > 0 and "noinitrd" not in stub_parameters(self.expected_bootargs())


RAMFB = ("-device", "ramfb")
RAMFB_LISTING = ("Available graphics modes are 0-2",
                 "  * = current mode",
                 "  - = unusable mode",
                 "Mode   0   : Resolution 640x480-bgr",
                 "Mode   1 * : Resolution 800x600-bgr",
                 "Mode   2   : Resolution 1024x768-bgr",
                 "",
                 "Press any key to continue (or wait 10 seconds)")

PCI_MACHINE = ("-device", "pci-bridge,chassis_nr=1,id=b1", "-device", "virtio-net-pci,bus=b1,addr=1",
               "-device", "virtio-rng-pci")

# The disk the shell starts the image from: the image, a tree of our own
# with a marker in /chosen that the firmware's tree lacks, and a file that
# is not there.
SHELL_IMAGE = "\\quarn.img"
DISK_DTB = "\\dtbs\\test.dtb"
TEST_TREE = """/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	model = "quarn,dtb-file-test";
	chosen {
		stdout-path = "/pl011@9000000";
		quarn,test-source = "dtb-file";
	};
};
"""
# What the shell prints once the image has returned to it.
RETURNED_MARKER = "quarn-image-returned"


CASES = [
    # No load options at all: no "bootargs", default messages.
    Case("edk2-no-options", "edk2"),
    # Kernel options only: the stub leaves them to the kernel.
    Case("edk2-kernel-options", "edk2", "console=ttyAMA0 root=/dev/vda2 rw nokaslr loglevel=8"),
    # libfdt reads its guard through the GOT slot, which holds a link-time
    # address (near 0) until the boot image core fixes the table up; on virt
    # that is readable flash, on a board it may not be mapped at all.
    Case("edk2-guard-slot-unread", "edk2", "efi=debug", watch_guard=True, timeout=60),
    Case("edk2-quiet", "edk2", "quiet console=ttyAMA0"),
    Case("edk2-efi-debug", "edk2", "efi=debug console=ttyAMA0"),
    Case("edk2-efi-novamap", "edk2", "efi=novamap noinitrd nokaslr"),
    # The later of "quiet" and "efi=debug" wins, both ways round.
    Case("edk2-quiet-then-debug", "edk2", "quiet efi=novamap,debug nokaslr"),
    Case("edk2-debug-then-quiet", "edk2", "efi=debug quiet"),
    # A bare "--" ends the stub's options: the "quiet" behind it is the kernel's.
    Case("edk2-quiet-after-dashes", "edk2", "nokaslr -- quiet"),
    # Blanks inside quotes do not separate: the stub sees one parameter.
    Case("edk2-quoted-value", "edk2", 'quarn.note="quiet efi=debug" nokaslr'),
    # 1099 bytes: cut at the last blank in front of the 1024th byte.
    Case("edk2-long-command-line", "edk2", " ".join(["abcdefghi"] * 110),
         bootargs=" ".join(["abcdefghi"] * 102)),
    # A random number generator: the stub publishes a seed from it.
    Case("edk2-random-seed", "edk2", "efi=debug", qemu=("-device", "virtio-rng-device"), rng=True),
    # PCI bus masters: a bridge with a network function behind it and a
    # random number generator on bus 0, both of which the firmware drives.
    # Without the option the kernel finds them as the firmware left them;
    # with it the bridges' bus-master enable is off and the rest unchanged.
    Case("edk2-pci-bus-masters", "edk2", "efi=debug noinitrd", qemu=PCI_MACHINE, rng=True, pci="firmware"),
    Case("edk2-disable-early-pci-dma", "edk2", "efi=disable_early_pci_dma,debug noinitrd",
         qemu=PCI_MACHINE, rng=True, pci="edk2-pci-bus-masters"),
    # ramfb: edk2 offers 640x480, 800x600 (current) and 1024x768, all BGR.
    Case("edk2-ramfb", "edk2", "efi=debug", qemu=RAMFB, framebuffer=(800, 600)),
    Case("edk2-ramfb-resolution", "edk2", "video=efifb:1024x768", qemu=RAMFB, framebuffer=(1024, 768)),
    Case("edk2-ramfb-mode-number", "edk2", "video=efifb:mode=0 quiet", qemu=RAMFB, framebuffer=(640, 480)),
    Case("edk2-ramfb-missing-resolution", "edk2", "video=efifb:1024x768-rgb", qemu=RAMFB,
         framebuffer=(800, 600), graphics_errors=("Couldn't find requested mode",)),
    # The listing shows at every level; a key typed at its prompt ends the wait.
    Case("edk2-ramfb-list", "edk2", "video=efifb:list quiet", qemu=RAMFB, framebuffer=(800, 600),
         listing=RAMFB_LISTING, dialogue=((RAMFB_LISTING[-1], ""),), timeout=45),
    # Secure Boot on: a file named by "dtb=" is not read, the firmware's tree is used.
    Case("edk2-secure-boot-dtb-ignored", "edk2", "dtb=foo.dtb console=ttyAMA0", secure_boot=True),
    Case("uboot-bootefi", "uboot", "efi=debug console=ttyAMA0", timeout=45),
    # The initrd through edk2's load-file protocol: not a whole number of
    # pages, so its end is not rounded to one.
    Case("edk2-initrd", "edk2", "console=ttyAMA0", initrd=300001),
    Case("edk2-noinitrd", "edk2", "noinitrd console=ttyAMA0", initrd=300001),
    # U-Boot measures the boot into the TPM and offers its log through
    # EFI_TCG2_PROTOCOL: the stub's copy reaches the kernel.
    Case("uboot-tpm-event-log", "uboot", "efi=debug console=ttyAMA0", tpm=True, timeout=45),
    # A tree from the image's own volume, a file that is not there ('/'
    # separators), and a directory, which edk2 faulted in reading: edk2's
    # shell starts the image from disk.
    Case("edk2-dtb-file", "edk2", "dtb=%s console=ttyAMA0" % DISK_DTB, dtb="file", timeout=60),
    Case("edk2-dtb-file-missing", "edk2", "dtb=/dtbs/missing.dtb console=ttyAMA0", dtb="fails",
         dtb_error="Failed to open file: dtbs\\missing.dtb", timeout=60),
    Case("edk2-dtb-directory", "edk2", "dtb=\\dtbs console=ttyAMA0", dtb="fails",
         dtb_error="Failed to read file", timeout=60),
    # A 40 MiB kernel: decoded regardless, it would run 8 MiB past the
    # reserve into pages given back to the firmware.
    Case("edk2-kernel-too-big", "edk2", "efi=debug console=ttyAMA0", oversized=True, timeout=60),
]


# --- Running one boot --------------------------------------------------------

def fat_disk(work, name, image):
    """An 8 MiB FAT file system holding the image as quarn.img."""
    disk = os.path.join(work, name + ".disk")
    if os.path.exists(disk):
        os.remove(disk)
    subprocess.run([MKFS_VFAT, "-C", disk, "8192"], check=True, capture_output=True)
    subprocess.run([MCOPY, "-i", disk, image, "::/quarn.img"], check=True, capture_output=True)
    return disk


def initrd_file(case, work):
    """A new file of random bytes for the case's -initrd, or None."""
    if not case.initrd:
        return None
    path = os.path.join(work, case.name + ".initrd")
    with open(path, "wb") as f:
        f.write(os.urandom(case.initrd))
    return path


def shell_disk(case, work, image):
    """The image's disk with the test tree at DISK_DTB and a startup.nsh
    that starts the image with the case's options and, should it return,
    says so and powers the machine off."""
    disk = fat_disk(work, case.name, image)
    source, tree = (os.path.join(work, case.name + suffix) for suffix in (".dts", ".dtb"))
    with open(source, "w") as f:
        f.write(TEST_TREE)
    subprocess.run([boot_test.DTC, "-I", "dts", "-O", "dtb", "-o", tree, source], check=True, capture_output=True)
    script = os.path.join(work, case.name + ".nsh")
    with open(script, "w", newline="") as f:
        f.write("fs0:\r\n%s %s\r\necho %s\r\nreset -s\r\n" % (SHELL_IMAGE, case.cmdline, RETURNED_MARKER))
    subprocess.run([MMD, "-i", disk, "::/dtbs"], check=True, capture_output=True)
    for source, target in ((tree, "::" + DISK_DTB.replace("\\", "/")), (script, "::/startup.nsh")):
        subprocess.run([MCOPY, "-i", disk, source, target], check=True, capture_output=True)
    return disk


def runner_case(case, image, work, initrd):
    """The boot-loader road runner's view of the case: QEMU's arguments and,
    for U-Boot, the command typed at its prompt."""
    machine = ["-M", "virt", "-cpu", "cortex-a15", "-m", str(RAM_SIZE // MIB)] + list(case.qemu)
    if initrd and case.firmware != "edk2":
        raise ValueError("%s: only edk2 is given an initrd" % case.name)
    if case.firmware == "edk2":
        if case.secure_boot:
            image, variables = secure_boot_keys.prepare(image, os.path.join(work, case.name + ".keys"))
        else:
            variables = os.path.join(work, case.name + ".vars.fd")
            shutil.copyfile(EDK2_VARS, variables)
        qemu = machine + ["-drive", "if=pflash,format=raw,readonly=on,file=" + EDK2_CODE,
                          "-drive", "if=pflash,format=raw,file=" + variables]
        if case.from_shell():
            # No network device: edk2 would try to boot from it first.
            qemu += ["-nic", "none", "-drive", "if=none,id=disk,format=raw,file=" + shell_disk(case, work, image),
                     "-device", "virtio-blk-device,drive=disk"]
            return boot_test.Case(case.name, qemu, timeout=case.timeout)
        qemu += ["-kernel", image]
        if case.cmdline is not None:
            qemu += ["-append", case.cmdline]
        if initrd:
            qemu += ["-initrd", initrd]
        return boot_test.Case(case.name, qemu, timeout=case.timeout, dialogue=case.dialogue)
    disk = fat_disk(work, case.name, image)
    qemu = machine + ["-bios", boot_test.UBOOT,
                      "-drive", "if=none,id=disk,format=raw,file=" + disk,
                      "-device", "virtio-blk-device,drive=disk"]
    command = "virtio scan; load virtio 0 ${kernel_addr_r} quarn.img && "
    if case.cmdline is not None:
        command = "setenv bootargs '%s'; " % case.cmdline + command
    command += "bootefi ${kernel_addr_r} ${fdtcontroladdr}"
    return boot_test.Case(case.name, qemu, timeout=case.timeout, uboot=command)


ESCAPE = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")


def console_lines(output):
    """The stub's lines, prefix removed: the serial text with the
    firmware's terminal escapes and carriage returns taken out.  A prefix
    that does not start a line is kept with what stands before it, so the
    comparison shows it."""
    text = ESCAPE.sub("", output).replace("\r", "")
    lines = []
    for line in text.split("\n"):
        at = line.find(PREFIX)
        if at == 0:
            lines.append(line[len(PREFIX):])
        elif at > 0:
            lines.append(line)
    return lines


def match_console(expected, lines):
    """Walks the expected messages over the stub's lines.  Returns (matches:
    check name -> numbers, problems)."""
    numbers, at = {}, 0
    for message in expected:
        match = re.fullmatch(message.pattern, lines[at]) if at < len(lines) else None
        if match:
            if message.check:
                numbers[message.check] = [int(group, 16) for group in match.groups()]
            at += 1
        elif not message.optional:
            got = "'%s'" % lines[at] if at < len(lines) else "nothing more"
            return numbers, ["console: expected '%s%s', got %s" % (PREFIX, message.pattern.replace("\\", ""), got)]
    if at < len(lines):
        return numbers, ["console: unexpected '%s'" % line for line in lines[at:]]
    return numbers, []


def report_lines(output):
    return [line[len("TEST-KERNEL: "):].rstrip("\r")
            for line in output.splitlines() if line.startswith("TEST-KERNEL: ")]


def chosen_properties(report):
    chosen = {}
    for line in report:
        match = re.fullmatch(r"dtb chosen ([^=]+)=(.*)", line)
        if match:
            chosen[match.group(1)] = match.group(2)
    return chosen


def cells(value):
    """The 32-bit cells of a property as the report shows them, or None."""
    if not re.fullmatch(r"0x[0-9a-f]{8}( 0x[0-9a-f]{8})*", value or ""):
        return None
    return [int(cell, 16) for cell in value.split()]


def in_ram(address, size=1):
    return RAM_START <= address and address + size <= RAM_START + RAM_SIZE


def check_initrd(case, chosen, report, initrd):
    """The initrd range in /chosen and the test kernel's look at its bytes
    against the file given, or no initrd when none was to be loaded."""
    names = ("quarn,initrd-start", "quarn,initrd-end")
    lines = [line for line in report if line.startswith("initrd ")]
    if not case.initrd_expected():
        return ["%s present without an initrd" % name for name in names if name in chosen] + \
            ["unexpected '%s'" % line for line in lines]
    start, end = (cells(chosen.get(name)) for name in names)
    if not start or not end or len(start) != 2 or len(end) != 2 or start[0] or end[0]:
        return ["initrd range %s .. %s, not two 64-bit values below 4 GiB"
                % tuple(chosen.get(name, "absent") for name in names)]
    start, end = start[1], end[1]
    problems = []
    if end - start != len(initrd):
        problems.append("initrd of %d bytes in /chosen, the file has %d" % (end - start, len(initrd)))
    if start % 4096 or not in_ram(start, end - start):
        problems.append("initrd at 0x%08x, not on a page in RAM" % start)
    want = "initrd start=0x%08x end=0x%08x crc=0x%08x" % (start, end, zlib.crc32(initrd))
    if lines != [want]:
        problems.append("test kernel reports %s, expected '%s'" % (lines or "no initrd line", want))
    return problems


def check_chosen(case, chosen):
    """/chosen of the tree the stub built from the firmware's: the command
    line, the system table and the final memory map, and the firmware's own
    properties kept (the initrd has a check of its own)."""
    problems = []
    if "stdout-path" not in chosen:
        problems.append("stdout-path of the firmware's tree lost")
    if case.load_options():
        want = '"%s"' % case.expected_bootargs()
        if chosen.get("bootargs") != want:
            problems.append("bootargs %s, expected %s" % (chosen.get("bootargs", "absent"), want))
    elif "bootargs" in chosen:
        problems.append("bootargs %s without a command line" % chosen["bootargs"])
    source = chosen.get("quarn,test-source")
    if (source == '"dtb-file"') != (case.dtb == "file"):
        problems.append("the tree handed over is %s, not %s" % (
            "the dtb= file's" if source else "the firmware's",
            "the dtb= file's" if case.dtb == "file" else "the firmware's"))

    def value(name, count):
        found = cells(chosen.get(name))
        if found is None or len(found) != count:
            problems.append("%s is %s, not %d cells" % (name, chosen.get(name, "absent"), count))
            return None
        return found

    system_table = value("quarn,uefi-system-table", 2)
    if system_table and (system_table[0] != 0 or not in_ram(system_table[1])):
        problems.append("quarn,uefi-system-table %s outside RAM" % chosen["quarn,uefi-system-table"])
    start = value("quarn,uefi-mmap-start", 2)
    size = value("quarn,uefi-mmap-size", 1)
    if start and (start[0] != 0 or not in_ram(start[1], size[0] if size else 1)):
        problems.append("quarn,uefi-mmap-start %s: the map is not in RAM" % chosen["quarn,uefi-mmap-start"])
    desc_size = value("quarn,uefi-mmap-desc-size", 1)
    version = value("quarn,uefi-mmap-desc-ver", 1)
    if desc_size and desc_size[0] < MEMORY_DESCRIPTOR_MIN:
        problems.append("quarn,uefi-mmap-desc-size %d below %d" % (desc_size[0], MEMORY_DESCRIPTOR_MIN))
    elif size and desc_size and (size[0] == 0 or size[0] % desc_size[0]):
        problems.append("quarn,uefi-mmap-size %d is not a whole number of %d-byte descriptors"
                        % (size[0], desc_size[0]))
    if version and version[0] != MEMORY_DESCRIPTOR_VERSION:
        problems.append("quarn,uefi-mmap-desc-ver %d, not %d" % (version[0], MEMORY_DESCRIPTOR_VERSION))
    return problems


# Configuration tables by GUID, as the test kernel prints them.
EFI_DTB_TABLE_GUID = "b1b621d5-f19c-41a5-830b-d9152c69aae0"
MEMRESERVE_TABLE_GUID = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
RNG_SEED_TABLE_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
TPM_EVENT_LOG_TABLE_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa"
TCG2_FORMAT_CRYPTO_AGILE = 2
SPEC_ID_SIGNATURE = b"Spec ID Event03\0"
FDT_MAGIC = bytes.fromhex("d00dfeed")
TABLE_LINE = re.compile(r"efi table ([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"
                        r" addr=0x([0-9a-f]{8}) bytes=([0-9a-f]{128})")


def efi_tables(report):
    """The UEFI configuration tables the test kernel found through /chosen:
    {guid: (address, first 64 bytes)}, the first entry of a GUID that
    appears twice, as a kernel's look-up finds it."""
    tables = {}
    for line in report:
        match = TABLE_LINE.fullmatch(line)
        if match:
            guid, address, data = match.groups()
            tables.setdefault(guid, (int(address, 16), bytes.fromhex(data)))
    return tables


def check_efi_tables(case, report):
    """The configuration table as the kernel sees it: every entry readable,
    the firmware's device tree listed, the stub's memory-reservation table
    (16 zero bytes) installed, and the random seed there exactly when the
    machine has a random number generator: 32 bytes, not all zero."""
    problems = ["kernel: %s" % line for line in report if line.startswith("efi bad")]
    counts = [int(match.group(1), 16) for match in
              (re.fullmatch(r"efi tables count=0x([0-9a-f]{8})", line) for line in report) if match]
    if len(counts) != 1:
        return problems + ["%d 'efi tables count' lines, not 1" % len(counts)]
    listed = [line for line in report if TABLE_LINE.fullmatch(line) or line.startswith("efi bad table")]
    if len(listed) != counts[0]:
        problems.append("%d configuration table entries shown, count says %d" % (len(listed), counts[0]))
    tables = efi_tables(report)
    if tables.get(EFI_DTB_TABLE_GUID, (0, b""))[1][:4] != FDT_MAGIC:
        problems.append("the firmware's device-tree table is not listed with a tree at its address")
    if tables.get(MEMRESERVE_TABLE_GUID, (0, b"x"))[1][:16] != bytes(16):
        problems.append("no memory-reservation table of 16 zero bytes")
    seed = tables.get(RNG_SEED_TABLE_GUID)
    if case.rng and seed is None:
        problems.append("no random-seed table with a random number generator present")
    elif case.rng and (int.from_bytes(seed[1][:4], "little") != 32 or seed[1][4:36] == bytes(32)):
        problems.append("random-seed table %s, not 32 random bytes" % seed[1][:36].hex())
    elif not case.rng and seed is not None:
        problems.append("a random-seed table without a random number generator")
    return problems + check_tpm_event_log(case, tables.get(TPM_EVENT_LOG_TABLE_GUID))


def check_tpm_event_log(case, table):
    """The TPM event-log table, there exactly when the machine has a TPM:
    log_size (32-bit), final_events_size (32-bit), log_format (8-bit), then
    the crypto-agile log, opened by its header event (PCR 0, EV_NO_ACTION,
    a zero SHA-1 digest, the signature at 0x20), with the firmware's
    measurements of the boot behind it."""
    if not case.tpm:
        return ["a TPM event-log table without a TPM"] if table is not None else []
    if table is None:
        return ["no TPM event-log table with a TPM present"]
    data = table[1]
    log_size = int.from_bytes(data[0:4], "little")
    log_format = data[8]
    log = data[9:]
    problems = []
    if log_format != TCG2_FORMAT_CRYPTO_AGILE:
        problems.append("TPM event log in format %d, not %d" % (log_format, TCG2_FORMAT_CRYPTO_AGILE))
    spec_id_end = 0x20 + int.from_bytes(log[0x1c:0x20], "little")
    if not spec_id_end < log_size <= MIB:
        problems.append("TPM event log of %d bytes, not more than its header event's %d and at most 1 MiB"
                        % (log_size, spec_id_end))
    if log[0:8] != bytes.fromhex("0000000003000000") or log[8:28] != bytes(20) \
            or log[0x20:0x20 + len(SPEC_ID_SIGNATURE)] != SPEC_ID_SIGNATURE:
        problems.append("TPM event log does not begin with a header event: %s" % log.hex())
    return problems


CPU_STATE_TABLE_GUID = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
CPSR_MODE_MASK, CPSR_MODE_HYP, CPSR_IRQ_MASKED = 0x1F, 0x1A, 0x80
# FIQ, IRQ, supervisor, monitor, abort, undefined and system mode: what the
# stub reports as "SVC".
CPSR_OTHER_PRIVILEGED_MODES = (0x11, 0x12, 0x13, 0x16, 0x17, 0x1B, 0x1F)
SCTLR_M = 0x1
MODE_REPORT = re.compile(r"Entering in (SVC|HYP) mode with MMU (en|dis)abled")


def check_cpu_state(case, lines, tables):
    """The processor-state table against the stub's report of the mode and
    the MMU: entry_cpsr, entry_sctlr, exit_cpsr, exit_sctlr.  The stub runs
    in the firmware's mode and translation regime to the end, so both
    states show the reported mode (HYP, or another privileged mode for
    "SVC") and MMU bit.  edk2 masks IRQs when boot services end, so on edk2 the exit
    CPSR shows them masked: the exit words were taken after the exit."""
    report = next((match for match in map(MODE_REPORT.fullmatch, lines) if match), None)
    found = tables.get(CPU_STATE_TABLE_GUID)
    if report is None or found is None:
        return ["no %s" % ("processor report on the console" if report is None else "processor-state table")]
    hyp, mmu = report.group(1) == "HYP", report.group(2) == "en"
    words = struct.unpack_from("<4I", found[1])
    problems = []
    for when, cpsr, sctlr in (("entry", words[0], words[1]), ("exit", words[2], words[3])):
        mode = cpsr & CPSR_MODE_MASK
        mode_reported = mode == CPSR_MODE_HYP if hyp else mode in CPSR_OTHER_PRIVILEGED_MODES
        if not mode_reported or bool(sctlr & SCTLR_M) != mmu:
            problems.append("processor state at %s: cpsr 0x%08x, sctlr 0x%08x, but the stub reports %s"
                            % (when, cpsr, sctlr, report.group(0)))
    if case.firmware == "edk2" and not words[2] & CPSR_IRQ_MASKED:
        problems.append("exit cpsr 0x%08x has IRQs unmasked: not taken after ExitBootServices" % words[2])
    return problems


FRAMEBUFFER_TABLE_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"


def check_framebuffer(case, tables):
    """The frame-buffer table against the mode the case must end in: a
    32-bit BGR mode without padding (ramfb's), its frame buffer in RAM,
    every byte the record does not define 0."""
    found = tables.get(FRAMEBUFFER_TABLE_GUID)
    if case.framebuffer is None:
        return [] if found is None else ["a frame-buffer table without a graphics output"]
    if found is None:
        return ["no frame-buffer table"]
    data = found[1]
    width, height = case.framebuffer
    line_length = width * 4
    base = struct.unpack_from("<I", data, 0x18)[0]
    want = bytearray(64)
    want[0x0f] = 0x70
    struct.pack_into("<HHHII", want, 0x12, width, height, 32, base, line_length * height)
    struct.pack_into("<H8B", want, 0x24, line_length, 8, 16, 8, 8, 8, 0, 8, 24)
    struct.pack_into("<H", want, 0x32, 1)
    struct.pack_into("<II", want, 0x36, 1, 0)
    problems = []
    if bytes(want) != data:
        problems.append("frame-buffer table %s, expected %s" % (data.hex(), bytes(want).hex()))
    if base % 4096 or not in_ram(base, line_length * height):
        problems.append("frame buffer at 0x%08x, not page-aligned in RAM" % base)
    return problems


def check_listing(case, output):
    """The mode listing's lines in a row, when the case asks for one."""
    if not case.listing:
        return []
    text = ESCAPE.sub("", output).replace("\r", "")
    if "\n".join(case.listing) + "\n" not in text:
        return ["no mode listing %r on the console" % (case.listing,)]
    return []


PCI_LINE = re.compile(r"pci ([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) id=([0-9a-f]{4}:[0-9a-f]{4})"
                      r" class=([0-9a-f]{6}) command=0x([0-9a-f]{4})( bridge)?")
PCI_COMMAND_BUS_MASTER = 0x0004
PCI_CLASS_BRIDGE = 0x0604  # base class and sub-class: PCI-to-PCI bridge


@dataclass
class PciFunction:
    ids: str       # vendor:device
    class_code: int
    command: int
    bridge: bool   # a type-1 header

    def is_pci_bridge(self):
        return self.class_code >> 8 == PCI_CLASS_BRIDGE


def pci_functions(report):
    """The PCI functions the test kernel found: {"bus:device.function": PciFunction}."""
    functions = {}
    for line in report:
        match = PCI_LINE.fullmatch(line)
        if match:
            location, ids, class_code, command, bridge = match.groups()
            functions[location] = PciFunction(ids, int(class_code, 16), int(command, 16), bool(bridge))
    return functions


def check_pci_firmware_state(functions):
    """The reference state must be one that quiescing would change."""
    problems = []
    if not any(f.is_pci_bridge() and f.command & PCI_COMMAND_BUS_MASTER for f in functions.values()):
        problems.append("no PCI-to-PCI bridge with bus-master enable on")
    if not any(location.startswith("00:") and not f.is_pci_bridge() and f.command & PCI_COMMAND_BUS_MASTER
               for location, f in functions.items()):
        problems.append("no device on bus 0 with bus-master enable on")
    return problems


def check_pci_quiesced(functions, reference):
    """Against the same machine booted without the option: every
    PCI-to-PCI bridge has lost bus-master enable and kept its other
    command bits; every other function on bus 0 is as the firmware left
    it.  Functions off bus 0 had their drivers disconnected, which leaves
    their command register to the firmware, so they are not compared."""
    problems = []
    if {l: (f.ids, f.class_code) for l, f in functions.items()} != \
            {l: (f.ids, f.class_code) for l, f in reference.items()}:
        return ["PCI functions %s differ from the boot without the option (%s)"
                % (sorted(functions), sorted(reference))]
    for location, function in sorted(functions.items()):
        before = reference[location].command
        if function.is_pci_bridge():
            if function.command != before & ~PCI_COMMAND_BUS_MASTER:
                problems.append("bridge %s command 0x%04x, expected 0x%04x (firmware's 0x%04x without bus master)"
                                % (location, function.command, before & ~PCI_COMMAND_BUS_MASTER, before))
        elif location.startswith("00:") and function.command != before:
            problems.append("%s on bus 0 command 0x%04x, the firmware left 0x%04x"
                            % (location, function.command, before))
    return problems


def check_report(case, report, initrd):
    """What the test kernel reports against the UEFI hand-over.  Returns
    (load address or None, problems)."""
    if not report:
        return None, ["no report from the test kernel"]
    problems = []
    registers = re.fullmatch(r"r0=0x([0-9a-f]{8}) r1=0x([0-9a-f]{8}) r2=0x([0-9a-f]{8})", report[0])
    if not registers:
        problems.append("first report line '%s'" % report[0])
    else:
        r0, r1, r2 = (int(value, 16) for value in registers.groups())
        if r0 != 0 or r1 != boot_test.NO_MACHINE or r2 % 4096 or not in_ram(r2, 2 * MIB):
            problems.append("registers '%s', expected r0=0, r1=0xffffffff, r2 a 2 MiB tree in RAM"
                            % report[0])
    if boot_test.SVC_LINE not in report:
        problems.append("no line '%s'" % boot_test.SVC_LINE)
    load = None
    for line in report:
        match = re.fullmatch(r"load=0x([0-9a-f]{8})", line)
        if match:
            load = int(match.group(1), 16)
    if load is None or (load - KERNEL_RAM_OFFSET) % (2 * MIB):
        problems.append("kernel at %s, not 0x8000 above a 2 MiB boundary"
                        % ("?" if load is None else "0x%08x" % load))
    if not any(re.fullmatch(r"crc=ok 0x[0-9a-f]{8}", line) for line in report):
        problems.append("no good CRC")
    if "dtb rsvmap entries=0x00000000" not in report:
        found = [line for line in report if line.startswith("dtb rsvmap") or line.startswith("dtb bad")]
        problems.append("reserve map not empty: %s" % (found[0] if found else "no rsvmap line"))
    chosen = chosen_properties(report)
    problems += check_chosen(case, chosen) + check_initrd(case, chosen, report, initrd)
    problems += check_efi_tables(case, report)
    problems += check_framebuffer(case, efi_tables(report))
    problems += ["kernel: %s" % line for line in report if line.startswith("pci bad")]
    if case.pci == "firmware":
        problems += check_pci_firmware_state(pci_functions(report))
    if report[-1] != "PASS":
        problems.append("last report line '%s', not PASS" % report[-1])
    return load, problems


def check_numbers(numbers, load):
    """The addresses the stub printed against where the kernel ran."""
    if load is None:
        return []
    kernel_base = load - KERNEL_RAM_OFFSET
    problems = []
    if "free memory" in numbers:
        free, base = numbers["free memory"]
        if base != kernel_base or free % (2 * MIB) <= RESERVE_OFFSET or base != -(-free // (2 * MIB)) * 2 * MIB:
            problems.append("free memory 0x%x, kernel_base 0x%x, kernel at 0x%x" % (free, base, load))
    if "image addr" in numbers:
        image_addr, reserve_addr = numbers["image addr"]
        if image_addr != load or reserve_addr != kernel_base + RESERVE_OFFSET:
            problems.append("image addr 0x%x, reserve_addr 0x%x, kernel at 0x%x" % (image_addr, reserve_addr, load))
    return problems


def check(case, status, output, initrd=b""):
    """The reasons the boot failed; empty when it passed.  A boot that runs
    out of time is checked as far as it got, so the console shows where
    the stub stopped.  `initrd` holds the bytes of the initrd given."""
    problems = ["shows '%s'" % marker for marker in FAILURE_MARKERS if marker in output]
    if status is None:
        problems.append("no exit within %d s" % case.timeout)
    elif status != 0:
        problems.append("exit status %d" % status)
    # U-Boot tells the status an application returned with.
    problems += ["the firmware regained control (%s)" % text
                 for text in re.findall(r"Application failed, r = \d+", output)]
    numbers, console = match_console(expected_messages(case), console_lines(output))
    if case.returns():
        # The image gave up before the exit: the firmware runs on.
        if report_lines(output):
            problems.append("the test kernel ran")
        if not re.search(r"^%s\r?$" % RETURNED_MARKER, output, re.MULTILINE):
            problems.append("the image did not return to the shell")
        return problems + console
    load, report = check_report(case, report_lines(output), initrd)
    problems += check_cpu_state(case, console_lines(output), efi_tables(report_lines(output)))
    return problems + console + check_listing(case, output) + report + check_numbers(numbers, load)


@contextmanager
def software_tpm(case):
    """For a case with a TPM: a fresh swtpm TPM 2.0 for the one boot, and
    the QEMU arguments that put it behind virt's TPM device.  Yields ()
    for the others."""
    if not case.tpm:
        yield ()
        return
    with tempfile.TemporaryDirectory(prefix="swtpm-") as state:
        socket = os.path.join(state, "ctrl.sock")
        log = open(os.path.join(state, "swtpm.log"), "w")
        swtpm = subprocess.Popen([SWTPM, "socket", "--tpm2", "--tpmstate", "dir=" + state,
                                  "--ctrl", "type=unixio,path=" + socket],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(socket) and swtpm.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            yield ("-chardev", "socket,id=chrtpm,path=" + socket,
                   "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                   "-device", "tpm-tis-device,tpmdev=tpm0")
        finally:
            swtpm.terminate()
            try:
                swtpm.wait(5)
            except subprocess.TimeoutExpired:
                swtpm.kill()
                swtpm.wait()
            log.close()


# --- Watching the guard's link-time address ---------------------------------

GUARD_SYMBOL = "__stack_chk_guard"


class GdbRemote:
    """The few packets of gdb's remote protocol that the guard watch needs,
    over QEMU's gdb stub on a Unix socket."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buffer = b""

    def receive(self):
        """The next packet's payload, acknowledged; None once QEMU has gone."""
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start) if start >= 0 else -1
            if end >= 0 and len(self.buffer) >= end + 3:
                data, self.buffer = self.buffer[start + 1:end], self.buffer[end + 3:]
                try:
                    self.sock.sendall(b"+")
                except OSError:  # QEMU has gone after its last word
                    pass
                return data
            try:
                data = self.sock.recv(65536)
            except OSError:
                return None
            if not data:
                return None
            self.buffer += data

    def command(self, data):
        try:
            self.sock.sendall(b"$%s#%02x" % (data, sum(data) & 0xFF))
        except OSError:
            return None
        return self.receive()


def guard_watch(path, target, image, findings):
    """Puts a read watchpoint on TARGET and lets the machine run.  A stop
    whose code (the 64 bytes around the pc) is the image's, at the same
    offset within a page, is the image reading through the unrelocated
    slot: it goes to FINDINGS and the watch ends; reads by the firmware's
    own code go on.  QEMU waits (-S) until the watchpoint is set."""
    gdb = GdbRemote(path, 10)
    try:
        gdb.command(b"?")
        if gdb.command(b"Z3,%x,4" % target) != b"OK":
            findings.append("gdb stub refused a read watchpoint on 0x%x" % target)
            gdb.command(b"c")
            return
        while True:
            stop = gdb.command(b"c")
            if stop is None or stop[:1] in (b"W", b"X"):
                return
            registers = gdb.command(b"g") or b""
            pc = int.from_bytes(bytes.fromhex(registers[15 * 8:16 * 8].decode()), "little")
            start = (pc - 32) & ~3
            code = bytes.fromhex((gdb.command(b"m%x,40" % start) or b"").decode() or "")
            at = image.find(code) if len(code) == 64 else -1
            while at >= 0 and (at - start) % 4096:
                at = image.find(code, at + 1)
            if at >= 0:
                findings.append("the image read 0x%x, the guard's link-time address, at pc 0x%08x"
                                " (image offset 0x%x)" % (target, pc, at + pc - start))
                gdb.command(b"z3,%x,4" % target)
                gdb.command(b"c")
                return
    finally:
        gdb.sock.close()


@contextmanager
def watched_guard(case, elf, image):
    """For a case that watches the guard: QEMU's arguments for a gdb stub
    that holds the machine until the watch runs, and the list the watch
    fills.  Yields ((), None) for the others."""
    if not case.watch_guard:
        yield (), None
        return
    if not elf:
        yield (), ["no --elf: cannot find %s" % GUARD_SYMBOL]
        return
    target = boot_test.Layout.symbols(elf, [GUARD_SYMBOL])[GUARD_SYMBOL]
    with open(image, "rb") as f:
        data = f.read()
    findings = []
    with tempfile.TemporaryDirectory(prefix="quarn-gdb-") as sockets:
        path = os.path.join(sockets, "gdb")
        thread = threading.Thread(target=guard_watch, args=(path, target, data, findings), daemon=True)
        thread.start()
        yield ("-chardev", "socket,id=gdb,path=%s,server=on,wait=off" % path, "-gdb", "chardev:gdb", "-S"), findings
        thread.join(5)


def boot(case, image, work, initrd=None, elf=None):
    """Runs the case once; returns (status, output, log path, problems the
    guard watch found)."""
    with software_tpm(case) as tpm, watched_guard(case, elf, image) as (gdb, findings):
        runner = runner_case(replace(case, qemu=tuple(case.qemu) + tpm + gdb), image, work, initrd)
        command = boot_test.qemu_command(runner, None)
        status, output, _ = boot_test.run_qemu(runner, command)
    log = os.path.join(work, case.name + ".log")
    with open(log, "w") as f:
        f.write("%s\n(%s)\n\n%s" % (shlex.join(command),
                "no exit within %d s" % case.timeout if status is None else "exit status %d" % status,
                output))
    return status, output, log, findings or []


def run_case(case, image, work, elf=None):
    initrd = initrd_file(case, work)
    status, output, log, findings = boot(case, image, work, initrd, elf)
    data = b""
    if initrd:
        with open(initrd, "rb") as f:
            data = f.read()
    problems = findings + check(case, status, output, data)
    if case.pci and case.pci != "firmware":
        # The reference boot, under a name of its own so that its files do
        # not clash with those of the case it stands for.
        reference = replace(next(c for c in CASES if c.name == case.pci), name=case.name + "-reference")
        ref_status, ref_output, ref_log, _ = boot(reference, image, work)
        ref_problems = check(reference, ref_status, ref_output)
        if ref_problems:
            problems.append("reference boot failed: %s (log: %s)" % ("; ".join(ref_problems), ref_log))
        else:
            problems += check_pci_quiesced(pci_functions(report_lines(output)),
                                           pci_functions(report_lines(ref_output)))
    if problems:
        return "FAIL %s: %s (log: %s)" % (case.name, "; ".join(problems), log)
    return "PASS %s" % case.name


# --- Main --------------------------------------------------------------------

def prerequisites(image, work):
    for tool in (boot_test.QEMU, MKFS_VFAT, MCOPY, MMD, boot_test.DTC, secure_boot_keys.OPENSSL,
                 secure_boot_keys.SBSIGN, SWTPM):
        if not shutil.which(tool):
            sys.exit("error: %s not found (packages qemu-system-arm, dosfstools, mtools, device-tree-compiler,"
                     " openssl, sbsigntool, swtpm)" % tool)
    for path, package in ((EDK2_CODE, "qemu-efi-arm"), (EDK2_VARS, "qemu-efi-arm"),
                          (boot_test.UBOOT, "u-boot-qemu")):
        if not os.path.isfile(path):
            sys.exit("error: %s not found (package %s)" % (path, package))
    if not os.path.isfile(image):
        sys.exit("not found: %s" % image)
    os.makedirs(work, exist_ok=True)


def run(args):
    cases = boot_test.select_cases(CASES, args.patterns)
    if args.list:
        print("\n".join(case.name for case in cases))
        return 0
    prerequisites(args.image, args.work)
    def run_one(case):
        if case.oversized and not args.oversized_image:
            return "FAIL %s: no --oversized-image" % case.name
        return run_case(case, args.oversized_image if case.oversized else args.image, args.work, args.elf)
    return boot_test.run_cases(cases, args.jobs, run_one)


def demo(args):
    prerequisites(args.image, args.work)
    case = Case("demo", "edk2", "efi=debug console=ttyAMA0 nokaslr")
    status, output, log, _ = boot(case, args.image, args.work)
    print("== edk2 on virt, cortex-a15, -append '%s'" % case.cmdline)
    print("-- console (serial port):")
    text = ESCAPE.sub("", output).replace("\r", "")
    print("\n".join(line for line in text.split("\n")
                    if line.strip() and not line.startswith("TEST-KERNEL: ")) or "(nothing)")
    print("-- test kernel:")
    print("\n".join(report_lines(output)) or "(no report)")
    problems = check(case, status, output)
    print("== %s (log: %s)" % ("; ".join(problems) if problems else "as expected", log))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    runner = commands.add_parser("run", help="run the UEFI boot cases")
    runner.add_argument("--image", required=True)
    runner.add_argument("--work", required=True)
    runner.add_argument("--elf", help="the image's ELF file, for the link addresses a case watches")
    runner.add_argument("--oversized-image", help="an image whose kernel is too big for the stub's reserve")
    runner.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    runner.add_argument("--list", action="store_true", help="print the case names and stop")
    runner.add_argument("patterns", nargs="*")
    runner.set_defaults(action=run)
    demo_parser = commands.add_parser("demo", help="boot once under edk2, print console and report")
    demo_parser.add_argument("--image", required=True)
    demo_parser.add_argument("--work", required=True)
    demo_parser.set_defaults(action=demo)
    args = parser.parse_args()
    return args.action(args)


if __name__ == "__main__":
    sys.exit(main())
