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
