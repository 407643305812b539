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
  gcc-arm-none-eabi libnewlib-arm-none-eabi make
  # the payload compressor and the decoder's reference
  xz-utils liblzma-dev
  # host tests, fuzzing and benchmarks
  # (the host tests link the host's libfdt1; its headers come with
  # libfdt-dev:armel below, which cannot be installed beside libfdt-dev)
  g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libfdt1
  clang-14 libclang-rt-14-dev
  # image checks
  python3 python3-pefile python3-libfdt device-tree-compiler
  # QEMU and the firmware it boots the image through
  qemu-system-arm qemu-efi-arm u-boot-qemu mtools dosfstools
  # the Secure Boot case: a throwaway key and the image signed with it
  openssl sbsigntool
  # the TPM case: a software TPM 2.0 behind QEMU's TPM device
  swtpm swtpm-tools
  # the unit tests built for 32-bit ARM (make unit-armel) run under qemu-arm
  qemu-user g++-arm-linux-gnueabi
)

"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"

# Debian's armel libfdt (ARMv5TE, soft-float, position independent) is
# linked into the image.  libc6:armel must come first or apt cannot resolve
# libfdt-dev:armel.
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  "${as_root[@]}" dpkg --add-architecture armel
  "${as_root[@]}" apt-get update
fi
"${as_root[@]}" apt-get install -y --no-install-recommends libc6:armel
"${as_root[@]}" apt-get install -y --no-install-recommends libfdt-dev:armel

# GoogleTest for the armel build of the unit tests.
"${as_root[@]}" apt-get install -y --no-install-recommends libgtest-dev:armel

# liblzma for the armel unit tests (the decoder's reference).  Debian's
# security archive has no armel builds, so liblzma5:armel can lag behind the
# host's liblzma5, and the two cannot be installed together.  Only the
# static library is needed: it goes to /opt/quarn/armel with a pkg-config
# file of its own, which tests/armel-toolchain.cmake points pkg-config at.
armel_deps=/opt/quarn/armel
if [[ ! -f $armel_deps/lib/liblzma.a ]]; then
  tmp=$(mktemp -d)
  chmod 777 "$tmp"  # apt-get download writes as the _apt user
  (cd "$tmp" && apt-get download liblzma-dev:armel)
  dpkg-deb --fsys-tarfile "$tmp"/liblzma-dev_*_armel.deb | tar -x -C "$tmp" \
    ./usr/lib/arm-linux-gnueabi/liblzma.a ./usr/lib/arm-linux-gnueabi/pkgconfig/liblzma.pc
  "${as_root[@]}" mkdir -p "$armel_deps/lib/pkgconfig"
  "${as_root[@]}" cp "$tmp/usr/lib/arm-linux-gnueabi/liblzma.a" "$armel_deps/lib/"
  sed "s|^libdir=.*|libdir=$armel_deps/lib|" "$tmp/usr/lib/arm-linux-gnueabi/pkgconfig/liblzma.pc" |
    "${as_root[@]}" tee "$armel_deps/lib/pkgconfig/liblzma.pc" >/dev/null
  rm -rf "$tmp"
fi
