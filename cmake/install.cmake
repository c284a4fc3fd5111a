# Installation and packages:
#   cmake --install BUILD --strip   the three commands, their man pages, the licence
#   cpack -G DEB                    the same files as a Debian package
#   cpack -G ZIP (Windows build)    kepsync-VERSION-win64.zip, a folder to unpack
include(GNUInstallDirs)

# Who the Debian package names as its maintainer: whoever builds it, as with
# Debian's own tools (DEBFULLNAME and DEBEMAIL), or the setting. The project
# has no mail address of its own, so without either the maintainer is only a
# name, which lintian reports as malformed-contact.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<")
    set(kepsync_maintainer_default "$ENV{DEBEMAIL}")
  elseif(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(kepsync_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(kepsync_maintainer_default "kepsync developers <$ENV{DEBEMAIL}>")
  endif()
else()
  set(kepsync_maintainer_default "kepsync developers")
endif()
set(KEPSYNC_PACKAGE_MAINTAINER "${kepsync_maintainer_default}" CACHE STRING
    "Maintainer of the Debian package: \"Name <address>\"")

# --- What is installed
set(kepsync_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kepsync_staged ${CMAKE_BINARY_DIR}/packaging)
if(WIN32)
  # One flat folder: the three programs, the licence and a README for
  # Windows users, both text files with CR LF line ends.
  install(TARGETS kepsync kepsync-undo kepsync-dump RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${kepsync_staged}/LICENSE @ONLY NEWLINE_STYLE CRLF)
  configure_file(${kepsync_packaging}/windows/README.txt ${kepsync_staged}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${kepsync_staged}/LICENSE ${kepsync_staged}/README.txt DESTINATION .)
else()
  install(TARGETS kepsync kepsync-undo kepsync-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The licence as a machine-readable Debian copyright file: the MIT licence
  # ("Expat" in Debian's names) with its permission text taken from LICENSE.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE kepsync_license)
  string(FIND "${kepsync_license}" "Permission is hereby granted" kepsync_permission)
  string(SUBSTRING "${kepsync_license}" ${kepsync_permission} -1 kepsync_license)
  string(STRIP "${kepsync_license}" kepsync_license)
  string(REGEX REPLACE "\n\n" "\n.\n" kepsync_license "${kepsync_license}")
  string(REGEX REPLACE "\n" "\n " KEPSYNC_LICENSE_PARAGRAPH " ${kepsync_license}")
  configure_file(${kepsync_packaging}/debian/copyright.in ${kepsync_staged}/copyright @ONLY)
  configure_file(${kepsync_packaging}/debian/changelog.in ${kepsync_staged}/changelog @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

  # Man pages and the changelog compressed as Debian wants them: gzip -9n,
  # the best compression, with no file name and no time stamp in the header.
  find_program(KEPSYNC_GZIP gzip REQUIRED)
  set(kepsync_compressed)
  foreach(source ${PROJECT_SOURCE_DIR}/man/kepsync.1 ${PROJECT_SOURCE_DIR}/man/kepsync-undo.1
                 ${PROJECT_SOURCE_DIR}/man/kepsync-dump.1 ${kepsync_staged}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${kepsync_staged}/gz/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${kepsync_staged}/gz/${name}
      COMMAND ${KEPSYNC_GZIP} -9nf ${kepsync_staged}/gz/${name}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND kepsync_compressed ${kepsync_staged}/gz/${name}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${kepsync_compressed})

  install(FILES ${kepsync_staged}/gz/kepsync.1.gz ${kepsync_staged}/gz/kepsync-undo.1.gz
                ${kepsync_staged}/gz/kepsync-dump.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${kepsync_staged}/copyright ${kepsync_staged}/gz/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- Packages of the installed files
set(CPACK_PACKAGE_NAME kepsync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the kepsync developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  # kepsync-1.0-win64.zip, which unpacks into one folder of that name.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
endif()

# The Debian package.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEPSYNC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "refresh an InstantTrack orbit database from a KORVEX BBS satellite file")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kepsync is for radio amateurs who track satellites with the DOS program\n"
    "InstantTrack, under DOSBox or on an old PC, and receive orbital elements\n"
    "over packet radio. It reads the binary satellite database of a KORVEX\n"
    "bulletin board (SATEL.DAT) and refreshes the orbit database of\n"
    "InstantTrack (IT.ORB) from it: records whose catalog number matches a\n"
    "satellite get its new elements, and satellites not in the database yet\n"
    "fill its free records. The old database is kept as IT.BAK, and a run\n"
    "that fails or is interrupted leaves the database as it was.\n"
    "\n"
    "kepsync-undo swaps the database with IT.BAK, as safely as a run.\n"
    "kepsync-dump prints either kind of file as text, record by record.")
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
set(kepsync_cpack_settings "")
set(kepsync_target_libraries OFF)
if(NOT CMAKE_CROSSCOMPILING)
  set(kepsync_target_libraries ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND dpkg-query -W -f=\${Status} libstdc++6:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                  OUTPUT_VARIABLE kepsync_target_libstdcxx ERROR_QUIET)
  if(kepsync_target_libstdcxx MATCHES "install ok installed")
    set(kepsync_target_libraries ON)
    string(APPEND kepsync_cpack_settings "set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})\n")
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
# cpack first builds whatever is missing (everything of the build's default
# target, such as the example): with all processors, unless the environment
# names a number (CMAKE_BUILD_PARALLEL_LEVEL), where make alone would build
# one file at a time. The settings are read by cpack when it runs.
cmake_host_system_information(RESULT kepsync_processors QUERY NUMBER_OF_LOGICAL_CORES)
string(APPEND kepsync_cpack_settings "if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})\n"
       "  set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} ${kepsync_processors})\nendif()\n")
file(WRITE ${PROJECT_BINARY_DIR}/cpack-settings.cmake "${kepsync_cpack_settings}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-settings.cmake)
include(CPack)
