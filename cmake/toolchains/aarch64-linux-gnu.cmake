# Cross build for Linux on AArch64 with Debian's cross toolchain
# (g++-aarch64-linux-gnu); programs built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FLV_CROSS_TRIPLE aarch64-linux-gnu)
set(FLV_CROSS_PREFIX /usr/${FLV_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${FLV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FLV_CROSS_TRIPLE}-g++)

# Target libraries come from the cross prefix and from Debian's arm64
# multiarch packages (/usr/lib/aarch64-linux-gnu, e.g. android-liblog:arm64),
# which lie outside it; build tools are the host's.
set(CMAKE_FIND_ROOT_PATH ${FLV_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only arm64 packages, so an optional host library (such as
# one a benchmark compares against) counts as missing rather than linking the
# x86-64 copy.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FLV_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# ctest and gtest_discover_tests run target programs through the emulator.
# The loader comes from the cross prefix (-L); LD_LIBRARY_PATH makes it take
# libc and libstdc++ from the same prefix rather than from the multiarch copies
# that the host's loader cache lists, so loader and libc always match.
find_program(FLV_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${FLV_QEMU_AARCH64} -L ${FLV_CROSS_PREFIX}
    -E LD_LIBRARY_PATH=${FLV_CROSS_PREFIX}/lib)
