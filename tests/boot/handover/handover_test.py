#!/usr/bin/python3
"""Boots the image through uefi_handover_entry in the four entry states.

    handover_test.py --image IMG --elf ELF --harness BIN --work DIR

A UEFI firmware (edk2) starts applications only in supervisor mode with
the MMU on, so the hand-over's other entry states are reached by a harness
of our own (handover_start.S) on QEMU's virt board with a cortex-a15:

  svc-mmu-off   supervisor mode, MMU and caches off
  svc-mmu-on    supervisor mode, the harness's flat map and caches on
  hyp-mmu-off   HYP mode (virtualization=on), HYP MMU off
  hyp-mmu-on    HYP mode, the harness's HYP flat map and caches on

QEMU's generic loader places the image at IMAGE_LOAD, a finished device
tree (dtc, with /chosen bootargs) at TREE, the harness and its parameter
words; the harness enters the image at IMAGE_LOAD plus the offset of
uefi_handover_entry (from ELF) with r0 = KERNEL_ADDR, r1 = the tree,
r2 = its size.

A case passes when QEMU exits 0 within the timeout, shows no failure
marker, and the test kernel reports r0 = 0, r1 = 0xffffffff, r2 = the tree,
the mode of the case with MMU and data cache off, the kernel at
KERNEL_ADDR with a good CRC, the tree's bootargs, and PASS.  QEMU's
translation log (-d in_asm on a few addresses) shows which path the entry
took: whether the image turned its own caches on (caches_enable), left HYP
mode (hyp_mode_prepare) and turned the firmware's HYP MMU off on the way
into the kernel (kernel_entry_hyp_mmu_off).

Prints "PASS <case>" or "FAIL <case>: why" per case, then the totals;
exits 1 when a case failed.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import boot_test  # noqa: E402  (the boot-loader road's runner: the image's link addresses)

QEMU = "qemu-system-arm"
DTC = "dtc"

HARNESS = 0x40800000
PARAMS = 0x407FF000    # handover_params in handover.ld
IMAGE_LOAD = 0x41000000
TREE = 0x42000000
KERNEL_ADDR = 0x44008000   # 2 MiB-aligned base + 0x8000, as the stub picks it
TIMEOUT = 30

FAILURE_MARKERS = ("FAIL", "System halted", "Undefined", "abort")
COMMAND_LINE = "quarn hand-over test"
SVC_LINE = "mode=svc sctlr.m=0 sctlr.c=0"
HYP_LINE = "mode=hyp sctlr.m=0 sctlr.c=0 hsctlr.m=0 hsctlr.c=0"

WATCHED = ("caches_enable", "hyp_mode_prepare", "kernel_entry_hyp_mmu_off")

# name, harness case number, HYP, watched routines that must run (the
# others must not).
CASES = (
    ("svc-mmu-off", 0, False, {"caches_enable"}),
    ("svc-mmu-on", 1, False, set()),
    ("hyp-mmu-off", 2, True, {"caches_enable", "hyp_mode_prepare"}),
    ("hyp-mmu-on", 3, True, {"kernel_entry_hyp_mmu_off"}),
)


def device_tree(work):
    """A finished tree with bootargs in /chosen, as the stub hands it over.
    (QEMU models no caches: the write-backs themselves do not show here.)"""
    source = ('/dts-v1/;\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n'
              '\tchosen {\n\t\tbootargs = "%s";\n\t};\n'
              '\tmemory@40000000 {\n\t\tdevice_type = "memory";\n'
              '\t\treg = <0x40000000 0x10000000>;\n\t};\n};\n' % COMMAND_LINE)
    dts = os.path.join(work, "handover.dts")
    with open(dts, "w") as f:
        f.write(source)
    dtb = os.path.join(work, "handover.dtb")
    subprocess.run([DTC, "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True)
    return dtb


def translated(trace_log, watch):
    """Names of WATCH whose addresses started a translation block."""
    ran = set()
    if os.path.exists(trace_log):
        previous = ""
        by_address = {address: name for name, address in watch.items()}
        with open(trace_log, errors="replace") as f:
            for line in f:
                match = re.match(r"0x([0-9a-f]+):", line)
                if match and previous.startswith("IN:"):
                    name = by_address.get(int(match.group(1), 16))
                    if name:
                        ran.add(name)
                previous = line
    return ran


def run_case(case, args, layout, dtb):
    name, number, hyp, must_run = case
    log = os.path.join(args.work, name + ".log")
    trace_log = os.path.join(args.work, name + ".trace")
    if os.path.exists(trace_log):
        os.remove(trace_log)
    watch = {routine: IMAGE_LOAD + layout[routine] for routine in WATCHED}
    raw = "loader,file=%s,addr=0x%x,force-raw=on"
    word = "loader,addr=0x%x,data=0x%x,data-len=4"
    command = [QEMU, "-M", "virt,virtualization=on" if hyp else "virt", "-cpu", "cortex-a15",
               "-m", "256", "-display", "none", "-monitor", "none", "-serial", "stdio",
               "-semihosting", "-nic", "none",
               "-device", raw % (args.image, IMAGE_LOAD), "-device", raw % (dtb, TREE),
               "-device", raw % (args.harness, HARNESS),
               "-device", word % (PARAMS, number),
               "-device", word % (PARAMS + 4, IMAGE_LOAD + layout["uefi_handover_entry"]),
               "-device", word % (PARAMS + 8, TREE),
               "-device", "loader,addr=0x%x,cpu-num=0" % HARNESS,
               "-d", "in_asm", "-dfilter", ",".join("0x%x+4" % a for a in watch.values()),
               "-D", trace_log]
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env, timeout=TIMEOUT)
        status, output = result.returncode, result.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        status, output = None, (e.output or b"").decode(errors="replace")
    with open(log, "w") as f:
        f.write("%s\n(%s)\n\n%s" % (shlex.join(command),
                "no exit" if status is None else "exit status %d" % status, output))

    if status is None:
        return "FAIL %s: no exit within %d s (log: %s)" % (name, TIMEOUT, log)
    problems = ["shows '%s'" % marker for marker in FAILURE_MARKERS if marker in output]
    if status != 0:
        problems.append("exit status %d" % status)
    report = [line[len("TEST-KERNEL: "):].rstrip("\r")
              for line in output.splitlines() if line.startswith("TEST-KERNEL: ")]
    expected = ("r0=0x00000000 r1=0xffffffff r2=0x%08x" % TREE,
                HYP_LINE if hyp else SVC_LINE,
                "load=0x%08x" % KERNEL_ADDR,
                'dtb chosen bootargs="%s"' % COMMAND_LINE)
    problems += ["no line '%s'" % line for line in expected if line not in report]
    if not any(re.fullmatch(r"crc=ok 0x[0-9a-f]{8}", line) for line in report):
        problems.append("no good CRC")
    if not report or report[-1] != "PASS":
        problems.append("the report does not end with PASS")
    ran = translated(trace_log, watch)
    problems += ["%s did not run" % routine for routine in sorted(must_run - ran)]
    problems += ["%s ran" % routine for routine in sorted(ran - must_run)]
    if problems:
        return "FAIL %s: %s (log: %s)" % (name, "; ".join(problems), log)
    return "PASS %s" % name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--harness", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    layout = boot_test.Layout.symbols(args.elf, ("uefi_handover_entry", "early_heap_end") + WATCHED)
    if IMAGE_LOAD + layout["early_heap_end"] > TREE:
        sys.exit("the image with its heap (0x%x bytes) reaches the tree at 0x%x"
                 % (layout["early_heap_end"], TREE))
    dtb = device_tree(args.work)
    with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
        results = list(pool.map(lambda case: run_case(case, args, layout, dtb), CASES))
    for line in results:
        print(line)
    failed = sum(line.startswith("FAIL") for line in results)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
