# Windows x86-64 with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The tests run under wine, through cmake/wine-run.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kepsync_mingw_prefix x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${kepsync_mingw_prefix}-g++-posix ${kepsync_mingw_prefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${kepsync_mingw_prefix}-gcc-posix ${kepsync_mingw_prefix}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${kepsync_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kepsync_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run)
