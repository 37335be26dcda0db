# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: the three programs side by side in /usr/lib/zentik (zentik finds its updater beside itself),
# commands in /usr/bin with their manual pages and zentik-cli's shell completions, the desktop entry, the AppStream
# metainfo and the icon. Nothing of the demo goes in.
include(GNUInstallDirs)
set(CPACK_PACKAGE_CONTACT "Zentik <support@zentik.invalid>")

# The release this build makes: its version, and the day it was configured (SOURCE_DATE_EPOCH's when that is set), for
# the package's changelog and the metainfo.
string(TIMESTAMP ZENTIK_RELEASE_DAY "%Y-%m-%d" UTC)
string(TIMESTAMP ZENTIK_RELEASE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
set(ZENTIK_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${ZENTIK_DOC_DIR}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/org.zentik.Zentik.metainfo.xml.in
               ${ZENTIK_DOC_DIR}/org.zentik.Zentik.metainfo.xml @ONLY)

# The manual pages from their scdoc sources, and the changelog, compressed as Debian keeps them (gzip -9n: no name,
# no time stamp). Part of the default build: cpack builds nothing, it installs what is built.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
set(ZENTIK_MAN_PAGES)
foreach(page zentik.1 zentik-cli.1)
  add_custom_command(OUTPUT ${ZENTIK_DOC_DIR}/${page}.gz
                     COMMAND ${SCDOC} < ${PROJECT_SOURCE_DIR}/doc/${page}.scd > ${ZENTIK_DOC_DIR}/${page}
                     COMMAND ${GZIP} -9n -c ${ZENTIK_DOC_DIR}/${page} > ${ZENTIK_DOC_DIR}/${page}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.scd BYPRODUCTS ${ZENTIK_DOC_DIR}/${page}
                     COMMENT "Manual page ${page}" VERBATIM)
  list(APPEND ZENTIK_MAN_PAGES ${ZENTIK_DOC_DIR}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${ZENTIK_DOC_DIR}/changelog.gz
                   COMMAND ${GZIP} -9n -c ${ZENTIK_DOC_DIR}/changelog > ${ZENTIK_DOC_DIR}/changelog.gz
                   DEPENDS ${ZENTIK_DOC_DIR}/changelog VERBATIM)
add_custom_target(zentik-doc ALL DEPENDS ${ZENTIK_MAN_PAGES} ${ZENTIK_DOC_DIR}/changelog.gz)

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
install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright ${ZENTIK_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentik)
install(FILES ${ZENTIK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZENTIK_DOC_DIR}/org.zentik.Zentik.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# zentik-cli's completions where each shell looks for those of packages.
set(ZENTIK_COMPLETIONS ${PROJECT_SOURCE_DIR}/resources/completions)
install(FILES ${ZENTIK_COMPLETIONS}/zentik-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zentik-cli)
install(FILES ${ZENTIK_COMPLETIONS}/_zentik-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${ZENTIK_COMPLETIONS}/zentik-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Your provider's account in the notification area")
# Lines of at most 80 characters, as the Description field wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Zentik logs in to the provider's subscriber cabinet and shows the balance, the\n"
       "credit, the blocking state and the Internet status in its tray icon; it\n"
       "switches Internet access, shows services, reports and messages, tops up with a\n"
       "prepaid card, activates a credit and shows the provider's news. It keeps a\n"
       "history of the balance and tells when the money runs out.\n"
       "\n"
       "zentik-cli gives the same to a terminal, to status bars and to scripts.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://zentik.invalid/)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin, which no library links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
