# 64-bit ARM Linux, such as a Raspberry Pi 3, 4 or 5 with a 64-bit system
# (Debian: g++-aarch64-linux-gnu). The tests run under qemu-user.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(kepsync_aarch64_prefix aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${kepsync_aarch64_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${kepsync_aarch64_prefix}-gcc)

set(kepsync_aarch64_sysroot /usr/${kepsync_aarch64_prefix})
set(CMAKE_FIND_ROOT_PATH ${kepsync_aarch64_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where qemu finds the target's dynamic loader and libraries.
find_program(kepsync_qemu NAMES qemu-aarch64 qemu-aarch64-static)
if(kepsync_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${kepsync_qemu} -L ${kepsync_aarch64_sysroot})
endif()
