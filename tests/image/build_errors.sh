#!/bin/bash
# build_errors.sh MAKE BUILD CROSS
#
# Bad inputs to `make image` must fail with a clear message and leave no
# image behind; the boundary values of KERNEL_BSS must build, with the value
# read as written (a leading zero is not octal).
set -uo pipefail

make_cmd=$1
build=$2
cross=$3

# Only what each case passes may reach the inner makes.
unset MAKEFLAGS MFLAGS MAKEOVERRIDES KERNEL KERNEL_BSS IMAGE

work=$build/image-build-errors
rm -rf "$work"
mkdir -p "$work"
: > "$work/empty.bin"
# Sparse: no space taken, and refused before anything reads it.
truncate -s 4G "$work/huge.bin"
head -c 5000 /dev/zero | tr '\0' 'q' > "$work/kernel.bin"
kernel=$work/kernel.bin

failures=0
fail() {
  echo "build_errors: $*" >&2
  failures=$((failures + 1))
}

run_make() {  # run_make IMAGE ARGS...: make image, output in $work/out
  local image=$1
  shift
  $make_cmd --no-print-directory image BUILD="$build" CROSS="$cross" IMAGE="$image" "$@" \
    > "$work/out" 2>&1
}

# name | make arguments | message the build must print
rejected=(
  "missing kernel|KERNEL=$work/none.bin KERNEL_BSS=1|kernel not found: KERNEL=$work/none.bin"
  "empty kernel|KERNEL=$work/empty.bin KERNEL_BSS=1|kernel is empty: KERNEL=$work/empty.bin"
  "4 GiB kernel|KERNEL=$work/huge.bin KERNEL_BSS=1|kernel is 4 GiB or larger"
  "no KERNEL_BSS with a kernel|KERNEL=$kernel|KERNEL_BSS is not set"
  "letters|KERNEL=$kernel KERNEL_BSS=12ab|KERNEL_BSS=12ab is not a decimal or 0x-hex number"
  "negative|KERNEL=$kernel KERNEL_BSS=-1|KERNEL_BSS=-1 is not a decimal or 0x-hex number"
  "bare 0x|KERNEL=$kernel KERNEL_BSS=0x|KERNEL_BSS=0x is not a decimal or 0x-hex number"
  "fraction|KERNEL=$kernel KERNEL_BSS=1.5|KERNEL_BSS=1.5 is not a decimal or 0x-hex number"
  "2^32 decimal|KERNEL=$kernel KERNEL_BSS=4294967296|KERNEL_BSS=4294967296 does not fit in 32 bits"
  "2^32 hex|KERNEL=$kernel KERNEL_BSS=0x100000000|KERNEL_BSS=0x100000000 does not fit in 32 bits"
  "beyond 64 bits|KERNEL=$kernel KERNEL_BSS=99999999999999999999|KERNEL_BSS=99999999999999999999 does not fit in 32 bits"
)
i=0
for row in "${rejected[@]}"; do
  IFS='|' read -r name args message <<< "$row"
  image=$work/rejected-$i.img
  i=$((i + 1))
  read -ra argv <<< "$args"
  if run_make "$image" "${argv[@]}"; then
    fail "$name: the build succeeded"
  elif ! grep -qF -- "$message" "$work/out"; then
    fail "$name: no \"$message\" in:"; sed 's/^/    /' "$work/out" >&2
  fi
  [[ ! -e "$image" ]] || fail "$name: $image was written"
done

# The image must not overwrite its own kernel.
cp "$kernel" "$work/self.bin"
if run_make "$work/self.bin" KERNEL="$work/self.bin" KERNEL_BSS=1; then
  fail "IMAGE = KERNEL: the build succeeded"
elif ! grep -qF "IMAGE would overwrite the kernel" "$work/out"; then
  fail "IMAGE = KERNEL: no message in:"; sed 's/^/    /' "$work/out" >&2
fi
cmp -s "$kernel" "$work/self.bin" || fail "IMAGE = KERNEL: the kernel was changed"

# KERNEL_BSS as written | value in the "KLSZ" entry
accepted=(
  "4294967295|4294967295"
  "0xFFFFFFFF|4294967295"
  "0x00000000ffffffff|4294967295"
  "0777|777"
  "0|0"
)
i=0
for row in "${accepted[@]}"; do
  IFS='|' read -r bss value <<< "$row"
  image=$work/accepted-$i.img
  i=$((i + 1))
  if ! run_make "$image" KERNEL="$kernel" KERNEL_BSS="$bss"; then
    fail "KERNEL_BSS=$bss: the build failed:"; sed 's/^/    /' "$work/out" >&2
    continue
  fi
  # Word 3 of the entry that the word at 0x38 points to.
  stored=$(/usr/bin/python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", d, struct.unpack_from("<I", d, 0x38)[0] + 12)[0])' "$image")
  [[ "$stored" == "$value" ]] || fail "KERNEL_BSS=$bss: the image holds $stored, not $value"
done

rm -f "$work/huge.bin"

if (( failures )); then
  echo "build_errors: $failures failures" >&2
  exit 1
fi
echo "build_errors: ok"
