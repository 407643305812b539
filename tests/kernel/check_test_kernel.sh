#!/bin/bash
# Boots the bare test kernel under QEMU, with no boot image in between, and
# checks what it reports and how it exits.
#
#   check_test_kernel.sh TEST-KERNEL.bin WORK-DIR
#
# QEMU loads a raw binary given to -kernel at RAM start + 0x10000 and enters it
# like a boot loader (r2 = device tree on virt, tag list elsewhere).  Other
# load addresses and register values come from a small stub started through
# QEMU's generic loader.  Semihosting output arrives on QEMU's stderr.
set -u

kernel=$1
work=$2
here=$(dirname "$0")
fixtures="/usr/bin/python3 $here/boot_fixtures.py"
export QEMU_AUDIO_DRV=none
mkdir -p "$work"
failed=0

# expect NAME STATUS LINE... -- QEMU-ARGS...
# Runs QEMU; passes when it exits with STATUS and every LINE appears, whole,
# after the "TEST-KERNEL: " prefix.  A kernel that hangs or takes an
# exception never exits, so the timeout catches it.
expect() {
    local name=$1 status=$2
    shift 2
    local lines=()
    while [ "$1" != "--" ]; do lines+=("$1"); shift; done
    shift
    local log="$work/$name.log"
    timeout 10 qemu-system-arm -nographic -nic none -semihosting "$@" </dev/null >"$work/$name.out" 2>"$log"
    local got=$?
    local problem=""
    if [ $got -eq 124 ]; then
        problem="no exit within 10 s (hung or took an exception)"
    elif [ $got -ne "$status" ]; then
        problem="exit status $got, expected $status"
    else
        for line in "${lines[@]}"; do
            grep -qFx "TEST-KERNEL: $line" "$log" || problem="${problem:+$problem; }missing '$line'"
        done
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem (log: $log)"
        failed=1
    else
        echo "ok   $name"
    fi
}

append="console=ttyAMA0 quarn-test"
bootargs="dtb chosen bootargs=\"$append\""
virt=(-M virt -cpu cortex-a15 -m 256)

# Direct boots through -kernel.
expect virt-svc 0 "r0=0x00000000 r1=0xffffffff r2=0x48000000" "mode=svc sctlr.m=0 sctlr.c=0" \
    "load=0x40010000" "$bootargs" "PASS" -- "${virt[@]}" -kernel "$kernel" -append "$append"
expect virt-hyp 0 "mode=hyp sctlr.m=0 sctlr.c=0 hsctlr.m=0 hsctlr.c=0" "$bootargs" "PASS" -- \
    -M virt,virtualization=on -cpu cortex-a15 -m 256 -kernel "$kernel" -append "$append"
# PCI through the tree's ECAM window: below 4 GiB only without virt's high
# memory map; a bridge shows as one.
expect virt-pci 0 "pci ecam=0x000000003f000000 size=0x0000000001000000 buses=00-0f" \
    "pci 00:00.0 id=1b36:0008 class=060000 command=0x0000" \
    "pci 00:02.0 id=1b36:0001 class=060400 command=0x0000 bridge" "PASS" -- \
    -M virt,highmem=off -cpu cortex-a15 -m 256 -device pci-bridge,chassis_nr=1,addr=2 -kernel "$kernel"
expect versatilepb-atag 0 "r0=0x00000000 r1=0x00000183 r2=0x00000100" "load=0x00010000" \
    "atag tag=0x54410001 size=0x00000005" \
    "atag tag=0x54410002 size=0x00000004 mem size=0x08000000 start=0x00000000" \
    "atag tag=0x54410009 size=0x00000009 cmdline=\"$append\"" "atag end" "PASS" -- \
    -M versatilepb -m 128 -kernel "$kernel" -append "$append"

# Every processor the image boots, on a board that has it: board, CPU, the
# running address (RAM start + 0x10000), what r2 points at.
while read -r board cpu load params; do
    expect "cpu-$board-$cpu" 0 "load=$load" "mode=svc sctlr.m=0 sctlr.c=0" "$params" "PASS" -- \
        -M "$board" -cpu "$cpu" -kernel "$kernel" -append "$append"
done <<'EOF'
collie       sa1110      0xc0010000 atag end
mainstone    pxa270      0xa0010000 atag end
versatilepb  arm926      0x00010000 atag end
integratorcp arm946      0x00010000 atag end
sx1          ti925t      0x10010000 atag end
versatilepb  arm1136     0x00010000 atag end
realview-eb-mpcore arm11mpcore 0x00010000 atag end
realview-eb  cortex-a8   0x00010000 atag end
realview-eb  cortex-a9   0x00010000 atag end
vexpress-a15 cortex-a15  0x80010000 atag end
virt         cortex-a7   0x40010000 dtb chosen bootargs="console=ttyAMA0 quarn-test"
EOF
expect cpu-raspi0-arm1176 0 "load=0x00010000" "mode=svc sctlr.m=0 sctlr.c=0" "atag end" "PASS" -- \
    -M raspi0 -m 512 -kernel "$kernel" -append "$append"

# One flipped byte in the padding, and a damaged size word.
corrupt="$work/test-kernel-corrupt.bin"
damaged="$work/test-kernel-bad-size.bin"
/usr/bin/python3 - "$kernel" "$corrupt" "$damaged" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
flipped = bytearray(data)
flipped[len(data) // 2] ^= 0x40
open(sys.argv[2], "wb").write(flipped)
data[0x08] ^= 0x04  # file size no longer a multiple of 16
open(sys.argv[3], "wb").write(data)
EOF
stored=$(od -An -tx4 -j12 -N4 "$kernel" | tr -d ' ')
expect corrupt-padding 1 "FAIL crc" -- "${virt[@]}" -kernel "$corrupt" -append "$append"
grep -q "^TEST-KERNEL: crc=BAD stored=0x$stored computed=0x" "$work/corrupt-padding.log" ||
    { echo "FAIL corrupt-padding: no crc=BAD line with the stored CRC 0x$stored"; failed=1; }
expect bad-size-word 1 "FAIL header" -- "${virt[@]}" -kernel "$damaged" -append "$append"

# Through a stub: the kernel at another address, and handed states it must
# refuse.  Without -kernel QEMU puts its device tree at the start of RAM.
kernel_at=0x40208000
loaded=(-device loader,file="$kernel",addr=$kernel_at,force-raw=on
        -device loader,file="$work/stub.bin",addr=0x40100000,force-raw=on
        -device loader,addr=0x40100000,cpu-num=0)
while read -r name options status lines; do
    $fixtures stub "$work/stub.bin" --entry $kernel_at --r2 0x40000000 $options
    eval "set -- $lines"
    expect "stub-$name" "$status" "$@" -- "${virt[@]}" "${loaded[@]}"
done <<'EOF'
other-address --r1=0x12345678 0 "r0=0x00000000 r1=0x12345678 r2=0x40000000" "load=0x40208000" "crc=ok 0x$stored" "PASS"
r0-not-zero   --r0=1          1 "r0=0x00000001 r1=0xffffffff r2=0x40000000" "FAIL r0"
cache-on      --cache-on      1 "mode=svc sctlr.m=0 sctlr.c=1" "FAIL sctlr"
system-mode   --system-mode   1 "mode=0x1f sctlr.m=0 sctlr.c=0" "FAIL mode"
EOF

# Hostile device trees and tag lists, each ending exactly at the end of RAM:
# reading one byte past the bounds takes a data abort and the run times out.
# The efi- trees point at UEFI tables inside the same blob, the pci- trees
# at host bridges the kernel must not scan.
ram_end=$((0x50000000))
while read -r name status lines; do
    $fixtures fixture "$name" "$work/$name.bin" --end $ram_end
    at=$(printf '0x%08x' $((ram_end - $(stat -c %s "$work/$name.bin"))))
    $fixtures stub "$work/stub-$name.bin" --entry $kernel_at --r2 "$at"
    eval "set -- $lines"
    expect "$name" "$status" "$@" -- "${virt[@]}" -device loader,file="$kernel",addr=$kernel_at,force-raw=on \
        -device loader,file="$work/$name.bin",addr="$at",force-raw=on \
        -device loader,file="$work/stub-$name.bin",addr=0x40100000,force-raw=on \
        -device loader,addr=0x40100000,cpu-num=0
done <<'EOF'
dtb-good                   0 'dtb chosen bootargs="quarn-hostile"' "dtb chosen quarn,initrd-start=0x00000000 0x48000000" "initrd bad no quarn,initrd-end" "PASS"
atag-good                  0 "atag tag=0x54410002 size=0x00000004 mem size=0x10000000 start=0x40000000" 'atag tag=0x54410009 size=0x00000006 cmdline="quarn-hostile"' "atag end" "PASS"
dtb-totalsize-small        1 "dtb bad totalsize" "FAIL r2"
dtb-totalsize-wraps        1 "dtb bad totalsize" "FAIL r2"
dtb-old-version            1 "dtb bad version" "FAIL r2"
dtb-struct-outside         1 "dtb bad structure block" "FAIL r2"
dtb-struct-too-long        1 "dtb bad structure block" "FAIL r2"
dtb-strings-too-long       1 "dtb bad strings block" "FAIL r2"
dtb-prop-length            1 "dtb bad property length" "FAIL r2"
dtb-prop-name-offset       1 "dtb bad property name" "FAIL r2"
dtb-prop-name-unterminated 1 "dtb bad property name" "FAIL r2"
dtb-node-name-unterminated 1 "dtb bad node name" "FAIL r2"
dtb-no-end                 1 "dtb bad no FDT_END" "FAIL r2"
dtb-nop-flood              1 "dtb bad no FDT_END" "FAIL r2"
dtb-unknown-token          1 "dtb bad unknown token" "FAIL r2"
dtb-unclosed-node          1 "dtb bad unclosed node" "FAIL r2"
dtb-end-node-outside       1 "dtb bad FDT_END_NODE outside a node" "FAIL r2"
atag-no-end                1 "atag bad no end within 64 KiB" "FAIL r2"
atag-cmdline-unterminated  1 "atag bad no end within 64 KiB" "FAIL r2"
atag-too-many              1 "atag bad more than 64 tags" "FAIL r2"
atag-size-wraps            1 "atag bad tag runs past 64 KiB" "FAIL r2"
atag-size-one              1 "atag bad tag size" "FAIL r2"
atag-mem-short             1 "atag bad ATAG_MEM size" "FAIL r2"
none                       1 "params none" "FAIL r2"
efi-good                   0 "efi tables count=0x00000002" "efi table 12345678-1234-5678-0102-030405060708 addr=0x4fffe800 bytes=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f" "efi bad table deadbeef-dead-beef-a0a1-a2a3a4a5a6a7 addr=0x4ffffff0 outside the memory map" "PASS"
efi-table-null             0 "efi bad table 12345678-1234-5678-0102-030405060708 addr=0x00000000 outside the memory map" "efi table deadbeef-dead-beef-a0a1-a2a3a4a5a6a7 addr=0x4fffe800 bytes=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f" "PASS"
efi-count-huge             0 "efi tables count=0x10000000" "efi bad table count" "PASS"
efi-entries-past-map       0 "efi tables count=0x000000fa" "efi bad configuration table outside the memory map" "PASS"
efi-system-table-outside   0 "efi bad system table outside the memory map" "PASS"
efi-signature              0 "efi bad system table signature" "PASS"
efi-descriptor-size-zero   0 "efi bad memory map descriptor size" "PASS"
efi-map-partial-descriptor 0 "efi bad memory map size not a multiple of the descriptor size" "PASS"
pci-address-cells          0 "pci bad ECAM reg" "PASS"
pci-bus-range-reversed     0 "pci bad bus-range" "PASS"
pci-window-small           0 "pci ecam=0x000000003f000000 size=0x0000000000100000 buses=00-0f" "pci bad ECAM window smaller than its bus range" "PASS"
EOF

if [ $failed -ne 0 ]; then
    echo "test kernel checks failed"
    exit 1
fi
echo "test kernel checks passed"
