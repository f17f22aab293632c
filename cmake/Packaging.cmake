# The Debian package "quillo": `cpack -G DEB` in a normal build (scripts/package does it all).
# Layout: /usr/lib/quillo/{quillo,libpos_core.so,liburl_opener_plugin.so}, /usr/bin/quillo -> that
# program, the tools in /usr/bin, and the desktop entry, icons and AppStream data under /usr/share.

set(QUILLO_PACKAGE_VERSION 0.1.0)
set(QUILLO_PACKAGE_MAINTAINER "Quillo developers <dev@quillo.in>" CACHE STRING
  "Maintainer field of the Debian package")

set(_pkg ${CMAKE_CURRENT_LIST_DIR}/../packaging)
cmake_path(NORMAL_PATH _pkg)
set(_gen ${CMAKE_BINARY_DIR}/packaging)

# File names follow the app id, as the data folder and the window class do.
configure_file(${_pkg}/quillo.desktop.in ${_gen}/${QUILLO_APP_ID}.desktop @ONLY)
configure_file(${_pkg}/quillo.metainfo.xml.in ${_gen}/${QUILLO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_gen}/${QUILLO_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_gen}/${QUILLO_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_pkg}/icons/quillo.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME ${QUILLO_APP_ID}.svg)
foreach(size 16 32 48 64 128 256)
  install(FILES ${_pkg}/icons/quillo-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
    RENAME ${QUILLO_APP_ID}.png)
endforeach()

# Debian wants the changelog and manual pages compressed with gzip -9n (no name or time stamp, so
# the package is the same from one build to the next).
function(quillo_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
quillo_gzip(${_pkg}/changelog ${_gen}/changelog.gz)
install(FILES ${_pkg}/copyright ${_gen}/changelog.gz DESTINATION share/doc/quillo)
foreach(page quillo quillo-cli quillo-printer-sim quillo-backoffice)
  quillo_gzip(${_pkg}/man/${page}.1 ${_gen}/${page}.1.gz)
  install(FILES ${_gen}/${page}.1.gz DESTINATION share/man/man1)
endforeach()
install(FILES ${_pkg}/lintian-overrides DESTINATION share/lintian/overrides RENAME quillo)

# A sanitizer build needs its runtime and options at every start; it is for tests only.
if(QUILLO_SANITIZE)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VERSION ${QUILLO_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "point-of-sale terminal for restaurants")
# CPack puts the summary first; the lines stay under 80 columns, as Debian wants.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quillo POS takes table and counter orders, sends kitchen order tickets by\n"
  "station and issues numbered GST bills. It takes split payments with a UPI\n"
  "QR code, shares the e-bill on WhatsApp and prints on ESC/POS network\n"
  "printers. It works offline first and syncs with the outlet's back office.\n"
  "\n"
  "The package also holds quillo-cli, quillo-printer-sim (a virtual ESC/POS\n"
  "network printer) and quillo-backoffice (a development back-office server).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLO_PACKAGE_MAINTAINER}")
# Depends comes from the libraries the binaries link (dpkg-shlibdeps). Our own libraries sit in
# the package and are found through $ORIGIN, which dpkg-shlibdeps resolves inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No library names the fonts: the Noto faces of the Indian scripts (Devanagari, Bengali,
# Gujarati, Gurmukhi, Kannada, Malayalam, Oriya, Tamil, Telugu) draw dish names on screen and on
# the tickets' raster lines. dpkg-shlibdeps' list is appended to this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core")
include(CPack)
