# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: the three programs side by side in /usr/lib/zentik (zentik finds its updater beside itself),
# commands in /usr/bin, the desktop entry and the icon. Nothing of the demo goes in.
include(GNUInstallDirs)
set(ZENTIK_LIB_DIR lib/zentik)
install(TARGETS zentik updater zentik-cli RUNTIME DESTINATION ${ZENTIK_LIB_DIR})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  foreach(program zentik zentik-cli)
    file(CREATE_LINK ../${ZENTIK_LIB_DIR}/\${program} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" SYMBOLIC)
  endforeach()")
install(FILES ${PROJECT_SOURCE_DIR}/resources/zentik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/zentik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Zentik <support@zentik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Your provider's account in the notification area")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Zentik logs in to the provider's subscriber cabinet and shows the balance, the credit, the blocking state "
       "and the Internet status in its tray icon; it switches Internet access, shows services, reports and "
       "messages, tops up with a prepaid card, activates a credit and shows the provider's news. zentik-cli gives "
       "the same to a terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin, which no library links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
