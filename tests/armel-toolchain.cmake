# The host tests built for the target's ABI: 32-bit ARM, soft-float EABI
# (Debian's armel), so that the stub's table layouts, 4-byte pointers and
# 32-bit arithmetic are tested as the image has them.  The tests run under
# qemu-arm (make unit-armel).
#
#   cmake -S . -B build/host-armel -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=tests/armel-toolchain.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi)

# GoogleTest, liblzma and libfdt for armel are not installed as packages
# (an armel package can need an older libc6:armel than the host's libc6):
# tools/install-deps.sh unpacks their headers and static libraries here,
# with Debian's paths, and the build looks for them here first.
set(QUARN_ARMEL_DEPS /opt/quarn/armel CACHE PATH "armel libraries unpacked by tools/install-deps.sh")
set(CMAKE_FIND_ROOT_PATH ${QUARN_ARMEL_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} "${QUARN_ARMEL_DEPS}/usr/lib/arm-linux-gnueabi/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QUARN_ARMEL_DEPS}")
set(ENV{PKG_CONFIG_PATH} "")
set(FDT_LIB ${QUARN_ARMEL_DEPS}/usr/lib/arm-linux-gnueabi/libfdt.a CACHE FILEPATH "")

# A static binary, with the cross compiler's own armel C library linked
# in: under qemu-arm it needs no libraries at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The sanitizers have no armel runtime worth using under qemu-arm.
set(QUARN_SANITIZE OFF CACHE BOOL "")

# Optimised as the image's code is (-O2): the decoder's A32 inline assembly
# is then tested under the register allocation the image gets, where an
# operand constraint that is too loose shows.
set(CMAKE_C_FLAGS_INIT -O2)
set(CMAKE_CXX_FLAGS_INIT -O2)
