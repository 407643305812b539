#!/usr/bin/env bash
# Installs everything the build, the tests and the QEMU runs need on a
# Debian 12 machine.  Runs apt-get as root (through sudo when not root).
set -euo pipefail

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
else
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  # the image: cross compiler, and libfdt built for 32-bit ARM (below)
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi make
  # the payload compressor and the decoder's reference
  xz-utils liblzma-dev
  # host tests, fuzzing and benchmarks
  g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libfdt1
  clang-14 libclang-rt-14-dev
  # image checks
  python3 python3-pefile python3-libfdt device-tree-compiler
  # QEMU and the firmware it boots the image through
  qemu-system-arm qemu-efi-arm u-boot-qemu mtools dosfstools
  # the option ROM of the virtio-net-pci card in the UEFI PCI cases
  ipxe-qemu
  # the Secure Boot case: a throwaway key and the image signed with it
  openssl sbsigntool
  # the TPM case: a software TPM 2.0 behind QEMU's TPM device
  swtpm swtpm-tools
  # the unit tests built for 32-bit ARM (make unit-armel) run under qemu-arm;
  # their libraries also make the benchmarks' payload of real ARM code
  qemu-user gcc-arm-linux-gnueabi g++-arm-linux-gnueabi
)

# The host tests' libfdt headers come with libfdt-dev, unless this machine
# still has libfdt-dev:armel from an earlier version of this script: that
# carries the same headers, and apt would remove it to install libfdt-dev.
if ! dpkg-query -W -f '${Status}' libfdt-dev:armel 2>/dev/null | grep -q 'ok installed'; then
  packages+=(libfdt-dev)
fi

"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"

# The armel libraries the build links statically: libfdt (ARMv5TE,
# soft-float, position independent; linked into the image), GoogleTest and
# liblzma (the unit tests built for 32-bit ARM, make unit-armel).  They are
# not installed as packages: Debian's security archive has no armel builds,
# so an armel package can need a libc6:armel older than the host's libc6,
# and apt refuses to install the two side by side.  Their .debs are only
# downloaded and the files needed unpacked, with Debian's paths, below
# $armel_deps (the Makefile and tests/armel-toolchain.cmake look there).
# The unpack is redone when a package's version changes or a file is gone.
armel_deps=/opt/quarn/armel
armel_lib=usr/lib/arm-linux-gnueabi
armel_packages=(libfdt-dev libgtest-dev liblzma-dev)
armel_files=(
  usr/include/libfdt.h usr/include/fdt.h usr/include/libfdt_env.h $armel_lib/libfdt.a
  usr/include/gtest/gtest.h $armel_lib/libgtest.a $armel_lib/libgtest_main.a
  $armel_lib/cmake/GTest/GTestConfig.cmake
  usr/include/lzma.h $armel_lib/liblzma.a $armel_lib/pkgconfig/liblzma.pc
)
# What each package gives: its headers and its armel static libraries, with
# the CMake and pkg-config files that name them.
armel_members() {
  case $1 in
    libfdt-dev) echo ./usr/include ./$armel_lib/libfdt.a ;;
    libgtest-dev) echo ./usr/include ./$armel_lib/libgtest.a ./$armel_lib/libgtest_main.a \
      ./$armel_lib/cmake ./$armel_lib/pkgconfig ;;
    liblzma-dev) echo ./usr/include ./$armel_lib/liblzma.a ./$armel_lib/pkgconfig/liblzma.pc ;;
  esac
}

if ! dpkg --print-foreign-architectures | grep -qx armel; then
  "${as_root[@]}" dpkg --add-architecture armel
  "${as_root[@]}" apt-get update
fi
armel_versions=$(for p in "${armel_packages[@]}"; do
  v=$(apt-cache show --no-all-versions "$p:armel" | sed -n 's/^Version: //p')
  [[ -n $v ]] || { echo "error: no armel build of $p in the package lists" >&2; exit 1; }
  echo "$p=$v"
done)
armel_current() {
  [[ -f $armel_deps/versions && $(< "$armel_deps/versions") == "$armel_versions" ]] || return
  for f in "${armel_files[@]}"; do [[ -e $armel_deps/$f ]] || return; done
}
if ! armel_current; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  chmod 777 "$tmp"  # apt-get download writes as the _apt user
  mkdir "$tmp/tree"
  for pv in $armel_versions; do
    p=${pv%%=*}
    (cd "$tmp" && apt-get download "$p:armel=${pv#*=}")
    # shellcheck disable=SC2046  # the members are words
    dpkg-deb --fsys-tarfile "$tmp/${p}_"*_armel.deb | tar -x -C "$tmp/tree" $(armel_members "$p")
  done
  for f in "${armel_files[@]}"; do
    [[ -e $tmp/tree/$f ]] || { echo "error: $f is not in the armel packages" >&2; exit 1; }
  done
  # Only usr/ and the version list are replaced: other checkouts on this
  # machine may still use what older ones put in $armel_deps/lib.
  "${as_root[@]}" mkdir -p "$armel_deps"
  "${as_root[@]}" rm -rf "$armel_deps/usr.old" "$armel_deps/versions"
  if [[ -e $armel_deps/usr ]]; then "${as_root[@]}" mv "$armel_deps/usr" "$armel_deps/usr.old"; fi
  "${as_root[@]}" cp -R "$tmp/tree/usr" "$armel_deps/usr"
  "${as_root[@]}" rm -rf "$armel_deps/usr.old"
  printf '%s\n' "$armel_versions" | "${as_root[@]}" tee "$armel_deps/versions" >/dev/null
  echo "armel libraries unpacked in $armel_deps: $(tr '\n' ' ' < "$armel_deps/versions")"
fi
