#!/bin/bash
# make_payload.sh KERNEL OUTPUT
#
# Writes the payload the image carries: KERNEL compressed as one XZ stream
# of one block (CRC32 check, ARM branch-conversion filter, LZMA2 with a
# 32 MiB dictionary), followed by the kernel's size as a 4-byte
# little-endian word.  The image's decoder supports exactly this form; the
# stream is checked before OUTPUT is written.
set -euo pipefail

die() {
  echo "make_payload: error: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || die "usage: make_payload.sh KERNEL OUTPUT"
kernel=$1
output=$2

[[ -f "$kernel" ]] || die "kernel not found: $kernel"
size=$(stat -L -c %s -- "$kernel")
(( size > 0 )) || die "kernel is empty: $kernel"
# The size word has 32 bits.
(( size < 1 << 32 )) || die "kernel is 4 GiB or larger ($size bytes): $kernel"

tmp=$(mktemp "${output}.XXXXXX")
trap 'rm -f "$tmp"' EXIT

# One thread: one block, and the same bytes on every build machine.
xz --format=xz --check=crc32 --arm --lzma2=preset=9e,dict=32MiB -T1 \
  --stdout -- "$kernel" > "$tmp"

# Columns of `xz --robot --list -vv`: file <streams> <blocks> ... <check>;
# block ... <uncompressed size> (8) ... <filter chain> (last).
listing=$(xz --robot --list -vv -- "$tmp")
read -r streams blocks check < <(awk -F'\t' '$1 == "file" { print $2, $3, $7 }' <<< "$listing")
read -r block_size filters < <(awk -F'\t' '$1 == "block" { print $8, $NF }' <<< "$listing")
[[ "$streams" == 1 && "$blocks" == 1 ]] ||
  die "xz wrote $streams streams and $blocks blocks, not one of each"
[[ "$check" == CRC32 ]] || die "xz wrote check $check, not CRC32"
[[ "$filters" == "--arm --lzma2=dict=32MiB" ]] ||
  die "xz wrote filters '$filters', not ARM + LZMA2 with a 32 MiB dictionary"
[[ "$block_size" == "$size" ]] ||
  die "the block decompresses to $block_size bytes, the kernel has $size"

printf "\\x$(printf %02x $(( size & 0xff )))\\x$(printf %02x $(( size >> 8 & 0xff )))\\x$(printf %02x $(( size >> 16 & 0xff )))\\x$(printf %02x $(( size >> 24 & 0xff )))" >> "$tmp"

mv -f -- "$tmp" "$output"
trap - EXIT
