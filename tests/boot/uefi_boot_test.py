#!/usr/bin/python3
"""Boots the image as a UEFI application under real firmware and checks the
stub's console and the test kernel's report.

    uefi_boot_test.py run --image IMG --work DIR [--jobs N] [--list]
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
    own copy of the variable store; QEMU hands the image to the firmware
    (-kernel) with the -append text as its load options, or, for the
    "dtb=" cases, the image lies on a FAT disk beside a device-tree file
    made with dtc, and edk2's shell starts it from there with the options
    (startup.nsh), then powers off should the image return;
  - U-Boot, driven at its prompt: the image is loaded from a FAT file
    system on a virtio disk and started with bootefi, U-Boot's own device
    tree published as the firmware's tree and "bootargs" as load options.

A boot passes when QEMU exits with 0 within the case's time limit, shows
none of the boot tests' failure markers, the stub's console lines are
exactly the messages expected at the log level the options select, and the
test kernel's report shows the UEFI hand-over: r0 = 0, r1 = 0xffffffff,
r2 the tree the stub built, supervisor mode with MMU and data cache off,
the kernel at a 2 MiB boundary + 0x8000, an empty reserve map, the command
line in /chosen "bootargs", and the "quarn,uefi-*" properties consistent
with each other.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boot_test  # noqa: E402  (the boot-loader road's runner: QEMU driving, markers, report lines)

EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
MKFS_VFAT = "mkfs.vfat"
MCOPY = "mcopy"
MMD = "mmd"

MIB = 1 << 20
RAM_START, RAM_SIZE = 0x40000000, 512 * MIB  # virt with -m 512
KERNEL_RAM_OFFSET = 0x8000
RESERVE_OFFSET = 0x3000        # the kernel reserve starts this far above kernel_base
MEMORY_DESCRIPTOR_MIN = 40     # EFI_MEMORY_DESCRIPTOR on this target
MEMORY_DESCRIPTOR_VERSION = 1

# The stub's log levels: the initial one, after "quiet", after "efi=debug".
LEVEL_DEFAULT, LEVEL_QUIET, LEVEL_DEBUG = 7, 4, 10
ERROR, INFO, DEBUG = 3, 6, 7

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


def expected_messages(case):
    """The stub's console lines on a good boot of the case.  The processor
    report and the command line's come before the options are parsed, so
    they show at every level; the rest needs the level the options leave."""
    seen = [Message(INFO, re.escape("Entering in SVC mode with MMU enabled"))]
    if case.bootargs is not None:
        seen.append(Message(ERROR, re.escape("ERROR: Command line is too long: truncated to %d bytes"
                                             % len(case.expected_bootargs().encode()))))
    later = [Message(INFO, re.escape("Booting Quarn Kernel...")),
             Message(INFO, r"Free memory starts at 0x([0-9a-f]+), setting kernel_base to 0x([0-9a-f]+)",
                     optional=True, check="free memory"),
             Message(DEBUG, r"DEBUG: image addr == 0x([0-9a-f]+), reserve_addr == 0x([0-9a-f]+)",
                     check="image addr"),
             Message(INFO, re.escape("Using DTB from command line" if case.dtb == "file"
                                     else "Using DTB from configuration table")),
             Message(INFO, re.escape("Exiting boot services..."))]
    if case.dtb == "fails":
        # The loader's message, the boot sequence's, and back to the firmware.
        later[-2:] = [Message(ERROR, re.escape("ERROR: " + case.dtb_error)),
                      Message(ERROR, re.escape("ERROR: Failed to load device tree!"))]
    level = log_level(case.expected_bootargs())
    return seen + [message for message in later if message.level < level]


@dataclass
class Case:
    name: str
    firmware: str          # "edk2" or "uboot"
    cmdline: str = None    # load options (-append for edk2, bootargs for U-Boot); None: none
    bootargs: str = None   # the command line the kernel gets, when the stub has to cut it
    qemu: tuple = ()       # more QEMU arguments
    timeout: int = 30
    # Where the tree comes from: "table" (the firmware's), "file" (the
    # disk's dtb= file, which edk2's shell starts the image with) or
    # "fails" (a dtb= file that cannot be read, with the loader's message
    # dtb_error: the image returns to the shell).
    dtb: str = "table"
    dtb_error: str = None

    def from_shell(self):
        return self.dtb != "table"

    def expected_bootargs(self):
        # edk2's shell passes the command as typed, the image's path first.
        if self.from_shell():
            return SHELL_IMAGE + " " + self.cmdline
        return self.cmdline if self.bootargs is None else self.bootargs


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
    # PCI bus masters stopped before the exit: a bridge besides virt's own devices.
    Case("edk2-disable-early-pci-dma", "edk2", "efi=disable_early_pci_dma,debug noinitrd",
         qemu=("-device", "pci-bridge,chassis_nr=1")),
    Case("uboot-bootefi", "uboot", "efi=debug console=ttyAMA0", timeout=45),
    # A tree from the image's own volume, a file that is not there ('/'
    # separators), and a directory, which edk2 faulted in reading: edk2's
    # shell starts the image from disk.
    Case("edk2-dtb-file", "edk2", "dtb=%s console=ttyAMA0" % DISK_DTB, dtb="file", timeout=60),
    Case("edk2-dtb-file-missing", "edk2", "dtb=/dtbs/missing.dtb console=ttyAMA0", dtb="fails",
         dtb_error="Failed to open file: dtbs\\missing.dtb", timeout=60),
    Case("edk2-dtb-directory", "edk2", "dtb=\\dtbs console=ttyAMA0", dtb="fails",
         dtb_error="Failed to read file", timeout=60),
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


def runner_case(case, image, work):
    """The boot-loader road runner's view of the case: QEMU's arguments and,
    for U-Boot, the command typed at its prompt."""
    machine = ["-M", "virt", "-cpu", "cortex-a15", "-m", str(RAM_SIZE // MIB)] + list(case.qemu)
    if case.firmware == "edk2":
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
        return boot_test.Case(case.name, qemu, timeout=case.timeout)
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


def check_chosen(case, chosen):
    """/chosen of the tree the stub built from the firmware's: the command
    line, no initrd, the system table and the final memory map, and the
    firmware's own properties kept."""
    problems = []
    if "stdout-path" not in chosen:
        problems.append("stdout-path of the firmware's tree lost")
    if case.cmdline:
        want = '"%s"' % case.expected_bootargs()
        if chosen.get("bootargs") != want:
            problems.append("bootargs %s, expected %s" % (chosen.get("bootargs", "absent"), want))
    elif "bootargs" in chosen:
        problems.append("bootargs %s without a command line" % chosen["bootargs"])
    for name in ("quarn,initrd-start", "quarn,initrd-end"):
        if name in chosen:
            problems.append("%s present without an initrd" % name)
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


def check_report(case, report):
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
    problems += check_chosen(case, chosen_properties(report))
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


def check(case, status, output):
    """The reasons the boot failed; empty when it passed.  A boot that runs
    out of time is checked as far as it got, so the console shows where
    the stub stopped."""
    problems = ["shows '%s'" % marker for marker in FAILURE_MARKERS if marker in output]
    if status is None:
        problems.append("no exit within %d s" % case.timeout)
    elif status != 0:
        problems.append("exit status %d" % status)
    # U-Boot tells the status an application returned with.
    problems += ["the firmware regained control (%s)" % text
                 for text in re.findall(r"Application failed, r = \d+", output)]
    numbers, console = match_console(expected_messages(case), console_lines(output))
    if case.dtb == "fails":
        # The image gave up before the exit: the firmware runs on.
        if report_lines(output):
            problems.append("the test kernel ran")
        if not re.search(r"^%s\r?$" % RETURNED_MARKER, output, re.MULTILINE):
            problems.append("the image did not return to the shell")
        return problems + console
    load, report = check_report(case, report_lines(output))
    return problems + console + report + check_numbers(numbers, load)


def boot(case, image, work):
    """Runs the case once; returns (status, output, log path)."""
    runner = runner_case(case, image, work)
    command = boot_test.qemu_command(runner, None)
    status, output, _ = boot_test.run_qemu(runner, command)
    log = os.path.join(work, case.name + ".log")
    with open(log, "w") as f:
        f.write("%s\n(%s)\n\n%s" % (shlex.join(command),
                "no exit within %d s" % case.timeout if status is None else "exit status %d" % status,
                output))
    return status, output, log


def run_case(case, image, work):
    status, output, log = boot(case, image, work)
    problems = check(case, status, output)
    if problems:
        return "FAIL %s: %s (log: %s)" % (case.name, "; ".join(problems), log)
    return "PASS %s" % case.name


# --- Main --------------------------------------------------------------------

def prerequisites(image, work):
    for tool in (boot_test.QEMU, MKFS_VFAT, MCOPY, MMD, boot_test.DTC):
        if not shutil.which(tool):
            sys.exit("error: %s not found (packages qemu-system-arm, dosfstools, mtools, device-tree-compiler)"
                     % tool)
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
    return boot_test.run_cases(cases, args.jobs, lambda case: run_case(case, args.image, args.work))


def demo(args):
    prerequisites(args.image, args.work)
    case = Case("demo", "edk2", "efi=debug console=ttyAMA0 nokaslr")
    status, output, log = boot(case, args.image, args.work)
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
