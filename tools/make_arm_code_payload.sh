#!/bin/bash
# make_arm_code_payload.sh OUTPUT
#
# Writes a benchmark payload of real A32 code, the kind of bytes a kernel
# image is mostly made of: the cross toolchains' own libraries (glibc,
# libstdc++, the sanitizer runtimes, libgomp, newlib, and the armel test
# libraries tools/install-deps.sh unpacks), each group linked statically as
# a whole archive, so that every call is a resolved BL as in a linked
# kernel, then turned into raw memory images (code, read-only data and
# data) and concatenated.  Nothing here is run; the links ignore
# unresolved and repeated symbols.  The bytes depend only on the installed
# packages, and are made on the build machine rather than stored.
set -euo pipefail

die() {
  echo "make_arm_code_payload: error: $*" >&2
  exit 1
}

[[ $# -eq 1 ]] || die "usage: make_arm_code_payload.sh OUTPUT"
output=$1

linux_gcc=arm-linux-gnueabi-gcc
bare_gcc=arm-none-eabi-gcc
objcopy=arm-none-eabi-objcopy
gcc_lib=$($linux_gcc -print-file-name=libstdc++.a)
gcc_lib=${gcc_lib%/*}
sysroot_lib=$($linux_gcc -print-file-name=libc.a)
sysroot_lib=${sysroot_lib%/*}
newlib=$($bare_gcc -marm -print-file-name=libc.a)
newlib=${newlib%/*}
armel_lib=${ARMEL_DEPS:-/opt/quarn/armel}/usr/lib/arm-linux-gnueabi

work=$(mktemp -d "${output}.XXXXXX")
trap 'rm -rf "$work"' EXIT

# link NAME GCC ARCHIVE...: a static program of every member of the archives.
link() {
  local name=$1 gcc=$2
  shift 2
  local archive
  for archive in "$@"; do
    [[ -f "$archive" ]] || die "library not found: $archive (run tools/install-deps.sh)"
  done
  echo 'int main(void) { return 0; }' > "$work/main.c"
  "$gcc" -marm -O2 -static -o "$work/$name.elf" "$work/main.c" \
    -Wl,--whole-archive "$@" -Wl,--no-whole-archive \
    -Wl,--allow-multiple-definition -Wl,--unresolved-symbols=ignore-all \
    -Wl,--no-warn-mismatch 2> "$work/$name.log" ||
    { cat "$work/$name.log" >&2; die "linking $name failed"; }
  "$objcopy" -O binary "$work/$name.elf" "$work/$name.bin"
  cat "$work/$name.bin" >> "$work/payload"
}

: > "$work/payload"
link glibc "$linux_gcc" "$gcc_lib/libstdc++.a" "$sysroot_lib/libc.a" "$sysroot_lib/libm.a"
link runtimes "$linux_gcc" "$gcc_lib/libasan.a" "$gcc_lib/libubsan.a" "$gcc_lib/libstdc++fs.a" \
  "$gcc_lib/libgomp.a" "$gcc_lib/libatomic.a" "$gcc_lib/libbacktrace.a" \
  "$armel_lib/libgtest.a" "$armel_lib/liblzma.a" "$armel_lib/libfdt.a"
link newlib "$bare_gcc" "$newlib/libc.a" "$newlib/libm.a"

mv "$work/payload" "$output"
echo "make_arm_code_payload: $(stat -c %s -- "$output") bytes of A32 code and data in $output"
