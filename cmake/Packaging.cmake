# The Debian package: `cpack --config CPackConfig.cmake` in the build folder (scripts/package does
# this) writes jacketeer_<version>_amd64.deb with the Runtime component under /usr.

# Files only a Debian package carries: left out of a plain `cmake --install`.
# The changelog's date is the release's, written as Debian writes dates.
execute_process(COMMAND env LC_ALL=C date -u -d "${JKT_RELEASE_DATE}" "+%a, %d %b %Y %H:%M:%S +0000"
                OUTPUT_VARIABLE JKT_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
# The package is its own upstream (a version without a Debian revision), so its changelog is
# changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND ${JKT_GZIP} -n -9 -c ${PROJECT_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jacketeer
        COMPONENT Debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jacketeer)
set(CPACK_PACKAGE_VENDOR "${JKT_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${JKT_MAKER_NAME} <${JKT_MAKER_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and save cover pictures from a product catalogue")
# Lines of at most 80 characters, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Jacketeer searches a product catalogue by keywords for music albums, films"
    "and software, shows every item found that carries a picture as a thumbnail,"
    "and previews or saves its cover at the size wanted. Started with the silent"
    "option it runs without a window and saves the cover of the first item found"
    "to a file."
    "."
    "The package also holds jacketeer-catalogue, a catalogue server for this"
    "machine with a sample catalogue, which Jacketeer can search instead of the"
    "online one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only what the program needs to run, plus the Debian files; never the headers.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};Jacketeer;Runtime;/"
    "${PROJECT_BINARY_DIR};Jacketeer;Debian;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${JKT_MAKER_WEB}")
# The dependencies come from dpkg-shlibdeps, plus the Qt platform plugins the program may be shown
# through. On Debian 12 the X11 and window-less platforms and the JPEG and GIF plugins come with
# libqt6gui6, which the program links; the rest of qtbase's platform plugins are qt6-qpa-plugins,
# which Qt's GUI library only recommends, so an install without recommendations would lack them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/Core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
