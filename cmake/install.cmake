# Installation of both commands and their man pages, and the Debian package
# that `cpack -G DEB` makes of the same files.
include(GNUInstallDirs)
install(TARGETS kepsync kepsync-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/kepsync.1 ${PROJECT_SOURCE_DIR}/man/kepsync-dump.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME kepsync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kepsync")
set(CPACK_PACKAGE_CONTACT "kepsync maintainers <kepsync@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "refresh an InstantTrack orbit database from a KORVEX BBS satellite file")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kepsync reads the binary satellite database of a KORVEX packet-radio\n"
    "bulletin board (SATEL.DAT) and refreshes the orbit database of the DOS\n"
    "satellite-tracking program InstantTrack (IT.ORB) from it, keeping the old\n"
    "database as IT.BAK. kepsync-dump prints either file as text.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# A cross build packages for its target, not for the machine that builds it.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*|armhf)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# dpkg-shlibdeps reads the dependencies off the libraries the programs link
# with, as installed packages. A cross build uses the target's own ones where
# they are installed beside the machine's (Debian's multiarch, such as
# libstdc++6:armhf), with dpkg told the target's architecture at packaging
# time; without them the package names its dependencies unversioned.
find_program(KEPSYNC_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(kepsync_target_libraries OFF)
if(NOT CMAKE_CROSSCOMPILING)
  set(kepsync_target_libraries ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND dpkg-query -W -f=\${Status} libstdc++6:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                  OUTPUT_VARIABLE kepsync_target_libstdcxx ERROR_QUIET)
  if(kepsync_target_libstdcxx MATCHES "install ok installed")
    set(kepsync_target_libraries ON)
    file(WRITE ${PROJECT_BINARY_DIR}/cpack-target-architecture.cmake
         "set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})\n")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-target-architecture.cmake)
  endif()
endif()
if(KEPSYNC_DPKG_SHLIBDEPS AND kepsync_target_libraries)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The 64-bit time functions of 32-bit Linux came with glibc 2.34.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6, libgcc-s1")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
