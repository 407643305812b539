#!/bin/sh
# Runs the bare-metal decode harness under QEMU and checks what it decoded.
#
#   run_decode_check.sh HARNESS_ELF OUTPUT_FILE [KERNEL]
#
# The harness writes the decoded bytes to OUTPUT_FILE through semihosting.
# With KERNEL given, the output must equal it byte for byte.  Prints the
# CRC-32 and size of the decoded bytes.  A decoding failure ends in the
# image's halt loop, which never exits: a timeout (ARM_DECODE_TIMEOUT
# seconds, default 120) counts as a failure.
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
	echo "usage: $0 HARNESS_ELF OUTPUT_FILE [KERNEL]" >&2
	exit 2
fi
elf=$1
output=$2
kernel=${3:-}
timeout_seconds=${ARM_DECODE_TIMEOUT:-120}
qemu=${QEMU_SYSTEM_ARM:-qemu-system-arm}

case $output in
*" "*) echo "decode check: the output path must not contain spaces: $output" >&2; exit 2 ;;
esac

rm -f "$output"
status=0
QEMU_AUDIO_DRV=none timeout "$timeout_seconds" "$qemu" -M virt -cpu cortex-a15 -m 512 \
	-nographic -nic none -semihosting-config enable=on,target=native,arg="$output" \
	-kernel "$elf" </dev/null || status=$?

if [ "$status" -eq 124 ]; then
	echo "decode check: FAILED: no exit after ${timeout_seconds} s (the decoder halted or hung)" >&2
	exit 1
fi
if [ "$status" -ne 0 ]; then
	echo "decode check: FAILED: the harness exited with status $status" >&2
	exit 1
fi
if [ ! -f "$output" ]; then
	echo "decode check: FAILED: the harness wrote no $output" >&2
	exit 1
fi
if [ -n "$kernel" ]; then
	if ! cmp "$kernel" "$output"; then
		echo "decode check: FAILED: $output differs from $kernel" >&2
		exit 1
	fi
fi

python3 - "$output" "${kernel:+equal to $kernel}" <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
note = " (" + sys.argv[2] + ")" if sys.argv[2] else ""
print("decode check: decoded %d bytes, CRC-32 0x%08x%s" % (len(data), zlib.crc32(data), note))
PY
