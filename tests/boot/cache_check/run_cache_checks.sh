#!/bin/bash
# Runs the cache check harness on every processor QEMU emulates here, each
# on a board that has it, and prints one line per run.
#
#   run_cache_checks.sh CACHE-CHECK.bin WORK-DIR
#
# QEMU loads the raw binary at RAM start + 0x10000 and enters it like a boot
# loader.  A run passes when QEMU exits 0 (the harness's SYS_EXIT after all
# its checks) and the log ends with "cache check: PASS"; a hang or an
# exception runs into the timeout.  Logs (semihosting output, on QEMU's
# stderr) are kept in WORK-DIR.  Exits non-zero when any run failed.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 CACHE-CHECK.bin WORK-DIR" >&2
    exit 2
fi
binary=$1
work=$2
if [ ! -f "$binary" ]; then
    echo "cache check: no harness binary: $binary" >&2
    exit 2
fi
mkdir -p "$work"
export QEMU_AUDIO_DRV=none
failed=0

# run NAME QEMU-ARGS...
run() {
    local name=$1
    shift
    local log="$work/$name.log"
    # Boards without a boot loader of QEMU's (-M none) get the binary and
    # the start address through the generic loader instead of -kernel.
    local load=(-kernel "$binary")
    if [ -n "$loader" ]; then
        load=(-device "loader,file=$binary,addr=$loader,force-raw=on" -device "loader,addr=$loader,cpu-num=0")
    fi
    timeout 20 qemu-system-arm -nographic -nic none -semihosting-config enable=on,target=native,arg=cache_check"${mode:+,arg=$mode}" \
        "$@" "${load[@]}" </dev/null >"$work/$name.out" 2>"$log"
    local status=$?
    local problem=""
    if [ $status -eq 124 ]; then
        problem="no exit within 20 s (hung or took an exception)"
    elif [ $status -ne 0 ]; then
        problem="exit status $status"
    elif [ "$(tail -n 1 "$log")" != "cache check: PASS" ]; then
        problem="no PASS at the end"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem; $(grep -m 3 'FAIL' "$log" | tr '\n' ' ')(log: $log)"
        failed=1
    else
        echo "ok   $name"
    fi
}

mode=
loader=
while read -r board cpu memory; do
    run "$board-$cpu" -M "$board" -cpu "$cpu" ${memory:+-m $memory}
done <<'EOF_RUNS'
virt               cortex-a15
virt               cortex-a7
realview-eb        cortex-a8
realview-pbx-a9    cortex-a9
realview-eb-mpcore arm11mpcore
versatilepb        arm926
versatilepb        arm1136
integratorcp       arm946
integratorcp       arm1026
raspi0             arm1176     512
mainstone          pxa270
collie             sa1110
sx1                ti925t
EOF_RUNS

# Section tables near the top of the address space: virt has RAM there with
# 3 GiB (0x40000000-0xffffffff).
mode=table-edges
run virt-cortex-a15-table-edges -M virt -cpu cortex-a15 -m 3G

# ARMv7-R, no VMSA: caches only, no section table, MMU left off.  No board
# of QEMU's has the processor, so an empty machine with RAM at 0.
mode=
loader=0x10000
run none-cortex-r5 -M none -cpu cortex-r5 -m 128M
loader=

# From the state a boot loader or a firmware may leave (see cache_check.cpp)
# on the ARMv7 processors; on virt with virtualization=on in HYP mode with
# the HYP MMU on, as a UEFI firmware may start the image.
mode=dirty
while read -r board cpu; do
    run "${board/,virtualization=on/-hyp}-$cpu-dirty" -M "$board" -cpu "$cpu"
done <<'EOF_RUNS'
virt                     cortex-a15
virt                     cortex-a7
realview-eb              cortex-a8
realview-pbx-a9          cortex-a9
virt,virtualization=on   cortex-a15
virt,virtualization=on   cortex-a7
EOF_RUNS

exit $failed
