# The packages, both made by `cmake --build build --target package` in the
# build directory: tarvex_VERSION_ARCH.deb, the Linux build for Debian
# (CPack's DEB generator), and TARVEX.ZIP, TARVEX.COM for FreeDOS's
# installers (CPack's External generator, packaging/freedos).

# The project answers for its packages under its own name; it has no address
# of its own to give, and the packages name none rather than a made-up one.
set(TARVEX_CONTACT "The Tarvex developers")

# What Debian asks of a package beyond the plain install: the man page, the
# changelog and the documents over 4 KB compressed with gzip -9n, and the
# licence as usr/share/doc/tarvex/copyright, in Debian's machine-readable
# form.
set(DEB_DIR ${CMAKE_BINARY_DIR}/debian)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${DEB_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${TARVEX_CONTACT}

Files: *
Copyright: ${TARVEX_COPYRIGHT}
License: Expat
 ${licence}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

# The README is for those who build Tarvex, not for those who install it.
foreach(pair "docs/tarvex.1;tarvex.1.gz" "packaging/debian/changelog;changelog.gz" "docs/TARVEX.TXT;TARVEX.TXT.gz")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(
    OUTPUT ${DEB_DIR}/${compressed}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${source} ${DEB_DIR}/${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND DEB_FILES ${DEB_DIR}/${compressed})
endforeach()
add_custom_target(tarvex_deb_files ALL DEPENDS ${DEB_FILES})
install(FILES ${DEB_DIR}/tarvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${DEB_DIR}/copyright ${DEB_DIR}/changelog.gz ${DEB_DIR}/TARVEX.TXT.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvex COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_CONTACT "${TARVEX_CONTACT}")
set(CPACK_PACKAGE_VENDOR "The Tarvex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
"Tarvex moves files with the rules of an MS-DOS utility: one file, all files
of a directory, or all files that match a wildcard pattern. Within a drive a
file is renamed; across drives it is copied, the copy gets the source's date
and time, and only then is the source deleted. It asks before it replaces a
file, renames files on the way with patterns such as *.BAK, can make the
target directory, and keeps its default settings inside its own program file.
.
This is the Linux build: DOS drive letters are mapped onto host directories
by TARVEX_DRIVES, and host files appear under their DOS names.")
if(TARGET tarvex_dos)
  string(APPEND CPACK_PACKAGE_DESCRIPTION " The package
also holds TARVEX.COM, the same program for MS-DOS and FreeDOS, with its
manual.")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
# Two builds of one commit make the same package: its files' times are the
# commit's (SOURCE_DATE_EPOCH, unless the caller sets it), which CPack
# takes when it runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/debian/source_date.cmake)
set(CPACK_TARVEX_SOURCE_DIR ${CMAKE_SOURCE_DIR})

if(TARGET tarvex_dos)
  list(APPEND CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_SOURCE_DIR}/packaging/freedos/package.cmake)
  set(CPACK_EXTERNAL_ENABLE_STAGING OFF)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(CPACK_TARVEX_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_TARVEX_DOS_PROGRAM ${CMAKE_BINARY_DIR}/TARVEX.COM)
  set(CPACK_TARVEX_NLS_DIR ${CMAKE_BINARY_DIR}/nls)
endif()
include(CPack)
