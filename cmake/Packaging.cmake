# The Debian package: `cpack -G DEB` in the build folder makes
# kelvane_<version>_<arch>.deb from what `cmake --install` puts under /usr,
# with its dependencies worked out from the programs by dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "Kelvane")
set(CPACK_PACKAGE_CONTACT "Kelvane <kelvane@kelvane.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search tool for ed2k download links")
# The long description, below the summary; an empty line starts a paragraph.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kelvane finds ed2k (电驴) download links. Type keywords into its window
and get one result panel per resource with its name, ed2k link and size;
copy the link or hand it to a download client such as aMule.

The catalogue search asks a Kelvane catalogue service; the power search
reads the result pages of an ed2k index site. kelvane-cli runs the same
searches from a terminal, and kelvane-server is the catalogue service:
import the links you keep and serve them to a group, on SQLite or on one
PostgreSQL database shared by several servers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://bbs.kelvane.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugin and its Chinese font are loaded at run time,
# which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "amule-utils | amule-daemon, xdg-utils")

include(CPack)
