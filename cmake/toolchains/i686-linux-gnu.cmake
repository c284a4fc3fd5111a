# 32-bit x86 Linux (Debian's i386: i686 and later, x87 floating point),
# with Debian's g++-i686-linux-gnu.
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
# An x86-64 machine runs the programs natively: the tests start them through
# the dynamic loader of the toolchain's libraries, which then come from there
# and not from the machine's own (64-bit) library directories.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(kepsync_i386_prefix i686-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${kepsync_i386_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${kepsync_i386_prefix}-gcc)

set(kepsync_i386_sysroot /usr/${kepsync_i386_prefix})
set(CMAKE_FIND_ROOT_PATH ${kepsync_i386_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${kepsync_i386_sysroot}/lib/ld-linux.so.2
    --library-path ${kepsync_i386_sysroot}/lib)
