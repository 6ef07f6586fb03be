# The Debian packages, made by CPack from the install rules (see packaging/build-deb):
#   ombrelle-batch  the command line ombrelle-batch, the module of its readers
#                   of formats other than GIF, and the fallback converter
#                   ombrelle-convert, for servers and cluster nodes: no widgets,
#                   no fonts of its own;
#   ombrelle        the window, its samples, pointers, menu entry and icons; it
#                   depends on ombrelle-batch of the same version, whose
#                   converter it runs.
# Every install rule names its component (batch or window); dpkg-shlibdeps
# works out the libraries each program needs, the rest is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrelle)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Ombrelle support <support@ombrelle-app.org>")
# CPack's own default summary: with it CPack puts no shared summary line above
# each package's description, whose first line is then its own summary.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL batch window)
set(CPACK_COMPONENT_WINDOW_DEPENDS batch)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_BATCH_PACKAGE_NAME ombrelle-batch)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ombrelle)
# The long descriptions under the summary lines; CPack indents each line.
set(CPACK_DEBIAN_BATCH_DESCRIPTION "convert GIF pictures into JPEG files from the command line
ombrelle-batch converts pictures into JPEG files without a window: single
files, folders with their subfolders (keeping the tree under the output
folder), or lists of paths read from a file or standard input. It can resume
an interrupted run, write a JSON Lines record of every file, and take one
shard of a job shared out over the machines of a cluster by Slurm,
Kubernetes or GNU parallel. Pictures its own loader refuses go through the
separate converter process ombrelle-convert.
.
This package needs no desktop; the window is in the package ombrelle.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "convert batches of GIF pictures into JPEG files
Ombrelle collects GIF pictures in a list (chosen files, whole folders with
their subfolders, or files dropped onto its window) and writes each of them
as a JPEG file at the chosen quality, next to the picture or into one folder.
Animated GIFs give their first frame, transparent areas turn white, and
pictures its own loader refuses go through a separate converter process.
Example pictures come with it.
.
The command line ombrelle-batch comes with it, in the package ombrelle-batch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Liberation Sans stands in for the Arial of the window's layout; xdg-open
# opens the samples folder where no desktop is running. The command line
# needs neither.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# What Debian asks of every package besides the programs: the copyright file,
# the changelog (gzip -9n: no name and no time stamp, so each build gives the
# same bytes) and lintian's overrides (packaging/lintian-overrides/<package>,
# each explained in the file itself), in each of the two packages. The manual
# pages are installed from docs/man.
set(debian_changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_CURRENT_LIST_DIR}/changelog ${debian_changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(ombrelle_package_files ALL DEPENDS ${debian_changelog})
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${debian_changelog} DESTINATION share/doc/${package}
        COMPONENT ${component})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides/${package} DESTINATION share/lintian/overrides
        COMPONENT ${component})
endforeach()

# Everything the packages install, as one target for packaging/build-deb (the
# tests, benches and fuzz replay stay out). A program that is not built here is
# not installed either.
add_custom_target(ombrelle_package_contents)
foreach(part IN ITEMS ombrelle ombrelle-convert ombrelle-batch ombrelle-qt-readers
        ombrelle_program_files ombrelle_man_pages ombrelle_package_files)
    if(TARGET ${part})
        add_dependencies(ombrelle_package_contents ${part})
    endif()
endforeach()
