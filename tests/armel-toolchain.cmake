# The host tests built for the target's ABI: 32-bit ARM, soft-float EABI
# (Debian's armel), so that the stub's table layouts, 4-byte pointers and
# 32-bit arithmetic are tested as the image has them.  The tests run under
# qemu-arm with the armel C library (make unit-armel).
#
#   cmake -S . -B build/host-armel -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=tests/armel-toolchain.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# Libraries and packages come from the armel multiarch paths
# (libgtest-dev:armel, libfdt-dev:armel).
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi)

# liblzma for armel cannot be installed beside the host's (the security
# archive carries a newer amd64 build only), so tools/install-deps.sh puts
# its static library and a pkg-config file of their own here.
set(QUARN_ARMEL_DEPS /opt/quarn/armel CACHE PATH "liblzma for the armel test build")
set(ENV{PKG_CONFIG_LIBDIR} "${QUARN_ARMEL_DEPS}/lib/pkgconfig:/usr/lib/arm-linux-gnueabi/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# A static binary: under qemu-arm it needs no libraries at run time, so the
# armel C library of the cross compiler and that of libc6:armel (which
# libfdt-dev:armel brings, in another version) never meet.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(FDT_LIB /usr/lib/arm-linux-gnueabi/libfdt.a CACHE FILEPATH "")

# The sanitizers have no armel runtime worth using under qemu-arm.
set(QUARN_SANITIZE OFF CACHE BOOL "")
