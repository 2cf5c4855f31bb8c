# Installing and packaging: `cmake --install` puts the programs in bin/,
# their manual pages in share/man/man1/ and the page of the board's files in
# share/man/man5/, the systemd units in lib/systemd/system/ and the licence,
# the changelog and a sample node setting in share/doc/quillmar/ under the
# prefix; `cpack -G DEB` makes a Debian package of the same files, with the
# programs stripped, and a -dbgsym package of their debug data. The Windows build packs a zip instead
# (cmake/windows_package.cmake). The version everywhere is the project's
# own, PROJECT_VERSION.
include(GNUInstallDirs)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()

install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Each page is NAME.SECTION, made from man/NAME.SECTION.in.
set(QUILLMAR_MAN_PAGES quillmar.1 quillmar.5)
if(TARGET quillmar-view)
  install(TARGETS quillmar-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND QUILLMAR_MAN_PAGES quillmar-view.1)
endif()

# The manual pages carry the version; they are installed compressed, as
# man reads them and as Debian ships them. `gzip -n` leaves out the name
# and time, so the same source gives the same bytes.
#
# Only the one placeholder @PROJECT_VERSION@ is replaced: the pages show the
# board's display codes, such as @CLS@, which configure_file would take for
# variables and drop.
find_program(QUILLMAR_GZIP gzip)
set(QUILLMAR_MAN_FILES)
foreach(page IN LISTS QUILLMAR_MAN_PAGES)
  set(template ${PROJECT_SOURCE_DIR}/man/${page}.in)
  set(source ${PROJECT_BINARY_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(READ ${template} text)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" text "${text}")
  # Rewritten only when it changes, so that a new configure run does not
  # compress the pages again.
  set(old "")
  if(EXISTS ${source})
    file(READ ${source} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${source} "${text}")
  endif()
  string(REGEX REPLACE ".*\\." "" section ${page})
  if(QUILLMAR_GZIP)
    add_custom_command(OUTPUT ${source}.gz
      COMMAND ${QUILLMAR_GZIP} -9 -n -k -f ${source}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND QUILLMAR_MAN_FILES ${source}.gz)
    install(FILES ${source}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    list(APPEND QUILLMAR_MAN_FILES ${source})
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
add_custom_target(quillmar_man_pages ALL DEPENDS ${QUILLMAR_MAN_FILES})
if(QUILLMAR_TESTS)
  add_test(NAME man_pages.keep_display_codes
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE_DIR=${PROJECT_SOURCE_DIR}/man
      -DPAGE_DIR=${PROJECT_BINARY_DIR}/man "-DPAGES=${QUILLMAR_MAN_PAGES}"
      -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/check_man_pages.cmake)
endif()

# The timer and service that write a node's bulletin on a schedule
# (quillmar@<node>.timer), where systemd looks for a package's units below
# the prefix (/usr/lib/systemd/system, /usr/local/lib/systemd/system).
install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/systemd/quillmar@.service
  ${PROJECT_SOURCE_DIR}/packaging/systemd/quillmar@.timer
  DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/example.conf
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence, as Debian's copyright file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# The changelog in Debian's format, compressed as Debian ships it; its
# latest entry is the project's version (packaging/check_package.sh checks
# that).
if(QUILLMAR_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${QUILLMAR_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
      > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the changelog")
  add_custom_target(quillmar_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# What lintian is told to accept, each with the reason beside it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillmar)

set(QUILLMAR_PACKAGE_MAINTAINER "quillmar developers <quillmar@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quillmar developers")
set(CPACK_PACKAGE_CONTACT ${QUILLMAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "top-ten callers bulletin for DOS bulletin-board systems")
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quillmar_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLMAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; the package's first line is the summary above.
set(CPACK_PACKAGE_DESCRIPTION
"quillmar reads the last-callers log of a DOS bulletin-board system that
runs in a DOS emulator, ranks the callers by their time online and writes
the board's top-ten bulletin, framed and coloured in the board's display
codes, byte for byte as the board expects it. quillmar-view shows such a
bulletin in a terminal with ANSI colours, or writes it as an HTML page, an
ANSI (.ANS) file or plain text.")
# quillmar is linked statically and needs no library; the dependencies of
# quillmar-view (the C and C++ runtimes) are read from the binary by
# dpkg-shlibdeps (package dpkg-dev). Without that tool the package would
# have no Depends field, which packaging/check_package.sh refuses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A running systemd reads the units when the package is installed or
# removed.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs are shipped stripped; their debug data, which turns a
# failure location into a source line, goes into quillmar-dbgsym, under
# /usr/lib/debug/.build-id/, where addr2line and gdb find it by the
# program's build ID. The build must keep it (RelWithDebInfo or Debug).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debug_package.cmake)

include(CPack)
