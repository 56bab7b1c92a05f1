# What `cmake --install` puts where, beyond the executable; debian/ packages
# the same for Debian.
include(GNUInstallDirs)

if(WIN32)
  # The Windows download: tolvane.exe with the example settings and a short
  # README, both with CRLF line ends, in the zip that the table of shipped
  # files names (scripts/release/shipped, its line windows).
  configure_file(${CMAKE_CURRENT_LIST_DIR}/prefs.conf.example ${CMAKE_BINARY_DIR}/zip/prefs.conf.example
    @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt ${CMAKE_BINARY_DIR}/zip/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/zip/prefs.conf.example ${CMAKE_BINARY_DIR}/zip/README.txt DESTINATION .)
  # The licence texts of what tolvane.exe links, which scripts/release/licences.sh
  # gathers before the zip is made (make windows); without them, no zip.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/licences/ DESTINATION licences)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME tolvane)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/release/shipped TOLVANE_ZIP REGEX "^windows[ \t]")
  string(REGEX REPLACE "^windows[ \t]+([^ \t]*/)?([^/ \t]*)\\.zip[ \t].*" "\\2" TOLVANE_ZIP "${TOLVANE_ZIP}")
  string(REPLACE VERSION ${PROJECT_VERSION} TOLVANE_ZIP "${TOLVANE_ZIP}")
  if(NOT TOLVANE_ZIP MATCHES "^[^ \t/]+$")
    message(FATAL_ERROR "scripts/release/shipped names no zip on a line windows")
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${TOLVANE_ZIP})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/release/shipped)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  include(CPack)
  return()
endif()

# The program reads its settings from /etc/tolvane whatever the prefix, and
# finds the example beside them. Empty: not installed (Debian's package keeps
# it among its documentation, dh_installexamples).
set(TOLVANE_EXAMPLE_DIR /etc/tolvane CACHE PATH "Where the example settings file is installed (empty: not installed)")
if(TOLVANE_EXAMPLE_DIR)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/prefs.conf.example DESTINATION ${TOLVANE_EXAMPLE_DIR})
endif()

find_program(GZIP gzip)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tolvane.1.gz
  COMMAND ${GZIP} -9n -c ${CMAKE_CURRENT_LIST_DIR}/tolvane.1 > ${CMAKE_BINARY_DIR}/tolvane.1.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tolvane.1 VERBATIM)
add_custom_target(manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/tolvane.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TOLVANE_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/tolvane)
if(APPLE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/macos/tolvane.plist.in ${CMAKE_BINARY_DIR}/tolvane.plist @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tolvane.plist DESTINATION /Library/LaunchDaemons)
  return()
endif()

# Empty: made in the build directory but not installed, for a packager's
# own tool to place where its release keeps units (Debian's package:
# dh_installsystemd).
set(TOLVANE_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed (empty: not installed)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/tolvane.service.in ${CMAKE_BINARY_DIR}/tolvane.service @ONLY)
if(TOLVANE_SYSTEMD_UNIT_DIR)
  install(FILES ${CMAKE_BINARY_DIR}/tolvane.service DESTINATION ${TOLVANE_SYSTEMD_UNIT_DIR})
endif()
