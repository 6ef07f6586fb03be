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

# What Debian asks of every package besides the programs: the copyright file,
# the changelog (gzip -9n: no name and no time stamp, so each build gives the
# same bytes) and lintian's overrides, each explained in the file itself. The
# manual pages are installed from docs/man.
set(package_doc share/doc/${CPACK_PACKAGE_NAME})
set(debian_changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_CURRENT_LIST_DIR}/changelog ${debian_changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(ombrelle_package_files ALL DEPENDS ${debian_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${debian_changelog} DESTINATION ${package_doc})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
    RENAME ${CPACK_PACKAGE_NAME})

# Everything the package installs, as one target for packaging/build-deb (the
# tests, benches and fuzz replay stay out). A program that is not built here is
# not installed either.
add_custom_target(ombrelle_package_contents)
foreach(part IN ITEMS ombrelle ombrelle-convert ombrelle-batch
        ombrelle_program_files ombrelle_man_pages ombrelle_package_files)
    if(TARGET ${part})
        add_dependencies(ombrelle_package_contents ${part})
    endif()
endforeach()
