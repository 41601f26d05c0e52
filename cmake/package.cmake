# The Debian package: everything `cmake --install` installs, under /usr, with its run-time
# dependencies worked out by dpkg-shlibdeps from the program and the mail control module.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hurlix)
set(CPACK_PACKAGE_VENDOR "Hurlix")
set(CPACK_PACKAGE_CONTACT "${HURLIX_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${HURLIX_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one e-mail message to every recipient of a mailing list")
# Each line within Debian's 80 columns, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION
  "Hurlix is a desktop program that broadcasts one e-mail message to every
recipient of a mailing list through an SMTP server, holding one complete
conversation per recipient. It keeps its mailing lists and server settings
as plain text files in a folder of its own, and a record of every broadcast
that a spreadsheet opens.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library names but the program needs: Qt's platform plugins to show a window at all,
# the fonts that Arial resolves to, and the SQLite driver of the delivery ledger. The keyring, the browser opener and the certificate
# store serve signing in and verified TLS, which a broadcast to a local relay does without.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
include(CPack)
