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

# GCC notes at every std::vector of 64-bit values that GCC 7.1 changed how
# ARM passes them; everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# -L: where qemu finds the target's dynamic loader and libraries. The loader
# would also read the machine's /etc/ld.so.cache, which lists the armhf
# libraries of Debian's multiarch (libstdc++6:armhf, for the package's
# dependencies) when they are installed: LD_LIBRARY_PATH keeps the program
# on the toolchain's own, which match its loader.
find_program(kepsync_qemu NAMES qemu-arm qemu-arm-static)
if(kepsync_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${kepsync_qemu} -L ${kepsync_armhf_sysroot}
      -E LD_LIBRARY_PATH=${kepsync_armhf_sysroot}/lib)
endif()
