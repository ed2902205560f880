# `cmake --install` and `cpack -G DEB`: the program, its desktop module, its application-menu entry and its icons
# in the standard XDG places under the prefix.
include(GNUInstallDirs)

set(CORVANE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(CORVANE_ICON_FILES)
foreach(n 16 32 48 128)
  list(APPEND CORVANE_ICON_FILES ${CORVANE_ICON_DIR}/hicolor/${n}x${n}/apps/corvane.png)
endforeach()
add_custom_command(OUTPUT ${CORVANE_ICON_FILES}
  COMMAND corvane_icons ${CORVANE_ICON_DIR}
  DEPENDS corvane_icons
  COMMENT "Icons: PNG forms for the desktop")
add_custom_target(corvane_icon_files ALL DEPENDS ${CORVANE_ICON_FILES})

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(CORVANE_HAS_DESKTOP)
  # Found by the program from its own location (bin/../lib/corvane), never through the library search path.
  install(TARGETS corvane_desktop_module LIBRARY DESTINATION ${CORVANE_DESKTOP_MODULE_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/corvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CORVANE_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane maintainers <corvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local relay for AI model calls with a Chinese web console")
set(CPACK_PACKAGE_DESCRIPTION
  "Corvane serves OpenAI- and Anthropic-style model endpoints on 127.0.0.1, routes each call to the user's "
  "upstream channels with failover, redacts secrets before they leave the machine, counts usage and watches "
  "for model substitution. The console opens in its own window with a tray icon.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries the program (curl, RE2, ...) and the desktop module (WebKitGTK, GTK, AppIndicator) link, as
# dpkg-shlibdeps finds them in every ELF file of the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Chinese text needs a CJK font; the tray needs a status-notifier host, which desktops bring themselves.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
include(CPack)
