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
find_program(KEPSYNC_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KEPSYNC_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# A cross build packages for its target, not for the machine that builds it.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
include(CPack)
