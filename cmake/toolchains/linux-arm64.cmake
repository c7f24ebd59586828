# 64-bit ARM Linux (aarch64), cross-compiled with Debian's clang against the
# arm64 multiarch packages (libc6-dev, libstdc++-12-dev, libgcc-12-dev,
# libblas-dev, liblapack-dev, libgtest-dev :arm64) and linked by
# binutils-aarch64-linux-gnu; programs run under qemu-user. clang rather
# than g++-aarch64-linux-gnu, because that package and g++-multilib (the
# 32-bit x86 build) remove each other.
#
# FMA is part of the aarch64 base instruction set, and both compilers fuse
# a*b + c into one rounding by default (clang even at -O0). The libraries
# and tests are built with -ffp-contract=off, so that their own arithmetic
# rounds as on x86-64; only the BLAS/LAPACK (Debian's arm64 build does fuse)
# can round differently.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_ASM_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The cross binutils, so that nm and objdump read the aarch64 objects.
set(CMAKE_NM aarch64-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# pkg-config would otherwise read the build machine's (x86-64) .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
