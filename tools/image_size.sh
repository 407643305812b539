#!/bin/bash
# image_size.sh IMAGE LAYOUT
#
# Prints how much of IMAGE is not payload: the headers, the code and
# read-only data before the payload (head, cache routines, UEFI stub,
# decoder, libfdt, tables) and the data section after it (GOT, initialised
# data).  The fill that aligns the data section to its page is left out:
# it depends only on where the payload happens to end.  Warns when that
# part exceeds its budget of 64 KiB.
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
