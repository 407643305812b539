#!/usr/bin/python3
"""Boots the boot-cost image under QEMU and prints what the boot cost.

    boot_cost.py --image IMAGE [--kernel KERNEL] [--name NAME] [--runs N]

QEMU's loader enters the image on -M virt (cortex-a15) with
-icount shift=0,sleep=off: virtual time advances one nanosecond per guest
instruction and repeats are bit-identical.  The kernel's first instructions
read the virtual counter and its frequency, so ticks * 1e9 / frequency is
the number of instructions from reset to the kernel (QEMU's few-instruction
loader included), to the counter's resolution of 16 instructions.
"""

import argparse
import os
import re
import subprocess
import sys

QEMU = "qemu-system-arm"

# Earlier figures for each payload, oldest first: the image as of a commit,
# carrying the boot-cost kernel of today's payload.  A figure depends on the
# payload as much as on the decoder: when the test kernel changes (or, for
# arm-code, the installed cross libraries it is made from), measure it again
# (build that commit's image with KERNEL= the new build/boot-cost/ kernel
# file and its KERNEL_BSS, then run this tool on it).
BASELINES = {
    "test-kernel": [("22bb519", "before the decoder was tuned for speed", 592343984),
                    ("d72a252", "before the second round of tuning", 495140832)],
    "arm-code": [("d72a252", "before the second round of tuning", 456550768)],
}

REPORT = re.compile(rb"BOOT-COST: cntvct=0x([0-9a-f]{16}) cntfrq=0x([0-9a-f]{8})")


def measure(image):
    command = [QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "256", "-nographic", "-nic", "none",
               "-icount", "shift=0,sleep=off", "-semihosting-config", "enable=on,target=native",
               "-kernel", image]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                              env={"QEMU_AUDIO_DRV": "none", "PATH": "/usr/bin:/bin"})
    except subprocess.TimeoutExpired:
        sys.exit("boot-cost: QEMU did not finish in 600 s (the image halted or hung)")
    found = REPORT.search(done.stderr) or REPORT.search(done.stdout)
    if done.returncode != 0 or not found:
        sys.exit("boot-cost: no report from the kernel (QEMU exit status %d)\n%s"
                 % (done.returncode, (done.stdout + done.stderr).decode(errors="replace")[-2000:]))
    ticks, frequency = int(found.group(1), 16), int(found.group(2), 16)
    return ticks, frequency


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True)
    parser.add_argument("--kernel", help="the kernel the image carries, for a per-byte figure")
    parser.add_argument("--name", default="test-kernel", help="the payload's name, for its baselines")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()

    results = {measure(args.image) for _ in range(args.runs)}
    if len(results) != 1:
        print("boot-cost: runs differ: %s" % sorted(results))
    ticks, frequency = min(results)
    instructions = ticks * 10**9 // frequency
    label = "boot-cost: %s:" % args.name
    print("%s %d counter ticks at %d Hz: %d instructions from entry to the kernel"
          % (label, ticks, frequency, instructions))
    if args.kernel:
        size = os.path.getsize(args.kernel)
        print("%s %.1f instructions per byte of the %d-byte kernel" % (label, instructions / size, size))
    for commit, what, baseline in BASELINES.get(args.name, []):
        print("%s commit %s (%s): %d instructions; now %.3f of it, %.2fx faster"
              % (label, commit, what, baseline, instructions / baseline, baseline / instructions))


if __name__ == "__main__":
    main()
