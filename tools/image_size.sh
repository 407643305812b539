#!/bin/bash
# image_size.sh IMAGE LAYOUT
#
# Prints how much of IMAGE is not payload: the headers, the code and
# read-only data before the payload (head, cache routines, UEFI stub,
# decoder, libfdt, tables) and the data section after it (GOT, initialised
# data).  The fill that aligns the data section to its page is left out:
# it depends only on where the payload happens to end.  Warns when that
# part exceeds its budget of 64 KiB, and when the kernel is too big for the
# UEFI road.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: image_size.sh IMAGE LAYOUT" >&2; exit 2; }
image=$1
layout=$2
budget=65536

symbol() {
  local value
  value=$(awk -v name="$1" '$1 == name { print $2 }' "$layout")
  [[ -n "$value" ]] || { echo "image_size: $1 missing from $layout" >&2; exit 1; }
  echo $((value))
}

file_size=$(stat -L -c %s -- "$image")
payload=$(( $(symbol kernel_payload_end) - $(symbol kernel_payload) ))
fill=$(( $(symbol got_start) - $(symbol kernel_payload_end) ))
rest=$(( file_size - payload - fill ))
echo "image: $file_size bytes: payload $payload, page fill $fill, the rest $rest (budget $budget)"
if (( rest > budget )); then
  echo "image: warning: the non-payload part is $((rest - budget)) bytes over its budget" >&2
fi

# The UEFI stub reserves UEFI_KERNEL_RESERVE_SIZE bytes from
# UEFI_KERNEL_RESERVE_OFFSET above a 2 MiB boundary and puts the kernel
# KERNEL_RAM_OFFSET above it: it refuses a kernel bigger than the room
# between the two.  A boot loader still boots it.  The values come from the
# layout header the image is built from.
layout_value() {
  local value
  value=$(awk -v name="$1" '$1 == "#define" && $2 == name { print $3 }' "$(dirname "$0")/../include/image_layout.h")
  [[ -n "$value" ]] || { echo "image_size: $1 missing from include/image_layout.h" >&2; exit 1; }
  echo $((value))
}
uefi_room=$(( $(layout_value UEFI_KERNEL_RESERVE_SIZE) + $(layout_value UEFI_KERNEL_RESERVE_OFFSET) \
  - $(layout_value KERNEL_RAM_OFFSET) ))
kernel_size=$(od -An -t u4 --endian=little -j "$(symbol uncompressed_size_word)" -N 4 -- "$image" | tr -d ' ')
if (( kernel_size > uefi_room )); then
  echo "image: warning: the kernel's $kernel_size bytes exceed the $uefi_room bytes the UEFI stub" \
    "reserves for it: UEFI firmware cannot start this image (boot loaders can)" >&2
fi
