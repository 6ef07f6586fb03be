# The Debian package, made by CPack from the install rules (see packaging/build-deb).
# dpkg-shlibdeps works out the libraries the programs need; the rest is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrelle)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Ombrelle support <support@ombrelle-app.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert batches of GIF pictures into JPEG files")
# The long description under the summary line; CPack indents each line.
set(CPACK_PACKAGE_DESCRIPTION "Ombrelle collects GIF pictures in a list (chosen files, whole folders with
their subfolders, or files dropped onto its window) and writes each of them
as a JPEG file at the chosen quality, next to the picture or into one folder.
Animated GIFs give their first frame, transparent areas turn white, and
pictures its own loader refuses go through a separate converter process.
Example pictures come with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Liberation Sans stands in for the Arial of the window's layout; xdg-open
# opens the samples folder where no desktop is running.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
