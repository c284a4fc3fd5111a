# 32-bit ARM Linux with hardware floating point (Debian's armhf: ARMv7 and
# later), such as a Raspberry Pi 2, 3, 4 or 5 or a Zero 2 W with the 32-bit
# Raspberry Pi OS (Debian: g++-arm-linux-gnueabihf). The tests run under
# qemu-user.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(kepsync_armhf_prefix arm-linux-gnueabihf)
find_program(CMAKE_CXX_COMPILER NAMES ${kepsync_armhf_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${kepsync_armhf_prefix}-gcc)

set(kepsync_armhf_sysroot /usr/${kepsync_armhf_prefix})
set(CMAKE_FIND_ROOT_PATH ${kepsync_armhf_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where qemu finds the target's dynamic loader and libraries.
find_program(kepsync_qemu NAMES qemu-arm qemu-arm-static)
if(kepsync_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${kepsync_qemu} -L ${kepsync_armhf_sysroot})
endif()
