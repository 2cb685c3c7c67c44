# The Debian package: `cpack` in the build folder (scripts/package.sh) makes
# trelvo_<version>_<arch>.deb from what `cmake --install` installs, under /usr.

set(TRELVO_MAINTAINER "The Trelvo Project <maintainers@trelvo.org>" CACHE STRING
    "The package's Maintainer field")

# What every Debian package carries in its documentation folder: the copyright and the changelog,
# compressed without a time stamp. The changelog's newest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog pkg_changelog_top LIMIT_COUNT 1)
if(NOT pkg_changelog_top MATCHES "^trelvo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${pkg_changelog_top}', "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()
set(pkg_doc_dir ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${pkg_doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_doc_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${pkg_doc_dir}/changelog
  COMMAND gzip -9nf ${pkg_doc_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_doc ALL DEPENDS ${pkg_doc_dir}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${pkg_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trelvo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TRELVO_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRELVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from the programs' own links; the dialog's Japanese texts need a
# font that has them; on Wayland, Qt runs natively through its Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic | fonts-noto-cjk, qt6-wayland")
# Qt's dialogs in the desktop's language; the output folder opened in the file manager; the
# completion of trelvo-shrink's options; screen shots on Wayland through the desktop's portal and
# its back end, and grim, which the wlroots back end runs for every picture but does not pull in;
# area shots on sway and other wlroots desktops, whose portal drags the area out with slurp.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, xdg-utils, bash-completion, xdg-desktop-portal, xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-wlr, xdg-desktop-portal-gtk, grim, slurp")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shrink dropped JPEG and HEIC photos and take screen shots")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Trelvo is a small dialog in the top-right corner of the screen.
JPEG and HEIC photos, or one folder of them, dropped on it are decoded at 1/1,
1/2, 1/4 or 1/8 of their size, converted to sRGB when they embed a colour
profile, optionally shifted in hue, saturation and brightness, and encoded
again at a chosen quality as <name>s.jpg. Two buttons save the whole screen or
the window last brought to the front as a JPEG, and an area shot saves a
rectangle dragged out on the screen; every shot can also go on the clipboard.
.
The trelvo-shrink command runs the same shrinking from a terminal or a script,
on several cores.")
include(CPack)
