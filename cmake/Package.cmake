# The Debian package (`make deb`): CPack's DEB generator over the install
# rules, installed below /usr, with the library dependencies worked out by
# dpkg-shlibdeps. The documents Debian asks of every package (copyright,
# changelog) are written here; the icon caches and the desktop database are
# refreshed by the system's own triggers, so the package has no maintainer
# scripts and leaves nothing behind when removed.
set(PELORA_CONTACT "Pelora News developers <packages@pelora.news>")
set(PELORA_HOMEPAGE "https://pelora.news/")
set(pelora_doc ${PROJECT_BINARY_DIR}/package/doc)
configure_file(${PROJECT_SOURCE_DIR}/data/copyright.in ${pelora_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${pelora_doc}/changelog @ONLY)
# Debian keeps changelogs compressed, without a time stamp in the gzip header.
add_custom_command(
  OUTPUT ${pelora_doc}/changelog.gz
  COMMAND gzip -9 -n -c ${pelora_doc}/changelog > ${pelora_doc}/changelog.gz
  DEPENDS ${pelora_doc}/changelog)
add_custom_target(pelora-package-docs ALL DEPENDS ${pelora_doc}/changelog.gz)
install(FILES ${pelora_doc}/copyright ${pelora_doc}/changelog.gz DESTINATION share/doc/pelora-news)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelora-news)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${PELORA_CONTACT})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PELORA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Feeds are read over HTTPS; the Persian interface wants a face for its script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-farsiweb")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live world, war and AI news desk from public feeds")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pelora News reads the public RSS, RDF and Atom feeds of news outlets,\n"
    "Google News topic and search feeds and the arXiv API directly, with no\n"
    "account and no intermediary service, and merges them into 13 desks such\n"
    "as Home, Live, War, AI and Tech. A live desk is polled at a chosen\n"
    "interval and breaking stories can raise desktop notifications. A reader\n"
    "view shows the readable text of a story, headlines and stories can be\n"
    "translated into Persian, and the last news shows at once on start, also\n"
    "offline. It honours the standard proxy variables, SOCKS included.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
include(CPack)
