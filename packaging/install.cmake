# What `cmake --install` puts where, beyond the executable, and the Debian
# package that `make package` builds from it.
include(GNUInstallDirs)

if(WIN32)
  # The Windows download: tolvane.exe with the example settings and a short
  # README, both with CRLF line ends, in tolvane-VERSION-windows-x64.zip.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/prefs.conf.example ${CMAKE_BINARY_DIR}/zip/prefs.conf.example
    @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt ${CMAKE_BINARY_DIR}/zip/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/zip/prefs.conf.example ${CMAKE_BINARY_DIR}/zip/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME tolvane)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME tolvane-${PROJECT_VERSION}-windows-x64)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  include(CPack)
  return()
endif()

# The program reads its settings from /etc/tolvane whatever the prefix.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/prefs.conf.example DESTINATION /etc/tolvane)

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

# Debian 12 keeps units in /lib; Debian 13 only in /usr/lib, the same
# directory on a merged /usr, and its lintian refuses the alias.
set(TOLVANE_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/tolvane.service.in ${CMAKE_BINARY_DIR}/tolvane.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tolvane.service DESTINATION ${TOLVANE_SYSTEMD_UNIT_DIR})

option(TOLVANE_DEBIAN_PACKAGE "Install the Debian documentation files and set up CPack" OFF)
if(NOT TOLVANE_DEBIAN_PACKAGE)
  return()
endif()

set(debian ${CMAKE_CURRENT_LIST_DIR}/debian)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  COMMAND ${GZIP} -9n -c ${debian}/changelog > ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${debian}/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${debian}/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tolvane developers")
set(CPACK_PACKAGE_CONTACT "tolvane maintainers <maintainers@tolvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dynamic DNS update client")
set(CPACK_PACKAGE_DESCRIPTION "tolvane keeps a host name at a dynamic DNS provider pointed at the machine's
public address. Every five minutes it asks a public address-echo service for
the address and, when it has changed, calls the provider's update URL with
HTTP Basic credentials.

The package ships a sandboxed systemd service that runs it as its own system
user; enable it once /etc/tolvane/prefs.conf is written.")
# The Debian 13 package is built in a Debian 13 root against that release's
# libraries (on 32-bit ARM they have another ABI and other names). Its
# revision sorts above the Debian 12 package's, so that upgrading the system
# upgrades the package too.
set(TOLVANE_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package: 1 for Debian 12, 1+deb13 for Debian 13")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOLVANE_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Cross-built packages name their architecture; dpkg-shlibdeps then reads
# the dependencies off the target's own libraries (multiarch).
set(TOLVANE_DEBIAN_ARCH "" CACHE STRING "Debian architecture of a cross-built package (\"\": this machine's)")
if(TOLVANE_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TOLVANE_DEBIAN_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${debian}/postinst ${debian}/prerm ${debian}/postrm ${debian}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
