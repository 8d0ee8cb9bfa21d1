# What a Linux user installs besides the two programs: manual pages, bash
# completion, software-centre metadata with a screenshot, and the Debian
# package that carries them all (cpack -G DEB; ./scripts/package makes one).
# The version and release date come from CMakeLists.txt; the rest is set here once.

# Where the project lives on the web and the software-centre id derived from it.
# These are placeholders (the reserved .example domain) until the project has
# a public home: the screenshot URL below must serve build/screenshots/main-window.png.
set(QV_HOMEPAGE "https://quarvelo.example/track-packager")
set(QV_APP_ID "example.quarvelo.TrackPackager")
set(QV_MAINTAINER "Quarvelo Track Packager developers <packager@quarvelo.example>")
set(QV_LICENSE "MIT")   # the text is LICENSE at the top of the project

set(QV_PACKAGE_NAME quarvelo-track-packager)
set(QV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${QV_PACKAGE_NAME})

# Manual pages: one scdoc source each, the version filled in, compressed as
# Debian ships them.
find_program(QV_SCDOC scdoc REQUIRED)
set(QV_MAN_PAGES)
foreach(page qvpack quarvelo-track-packager)
  set(source ${CMAKE_BINARY_DIR}/man/${page}.1.scd)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${page}.1.scd ${source} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${QV_SCDOC} < ${source} > ${page}.1
    COMMAND gzip -9 -n -c ${page}.1 > ${page}.1.gz
    DEPENDS ${source}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man
    COMMENT "Manual page ${page}(1)"
    VERBATIM)
  list(APPEND QV_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${QV_MAN_PAGES})
install(FILES ${QV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/qvpack.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qvpack)

configure_file(${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${QV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${QV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The screenshot the metadata points at, drawn by the program itself. Not in
# sanitizer builds: they are for the tests, and publish nothing.
add_executable(qv-screenshot ${CMAKE_CURRENT_LIST_DIR}/screenshot.cpp)
target_link_libraries(qv-screenshot PRIVATE qvgui)
if(NOT QV_SANITIZE)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/screenshots/main-window.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/screenshots
    COMMAND qv-screenshot ${CMAKE_BINARY_DIR}/screenshots/main-window.png
    DEPENDS qv-screenshot
    COMMENT "Screenshot of the main window"
    VERBATIM)
  add_custom_target(screenshot ALL DEPENDS ${CMAKE_BINARY_DIR}/screenshots/main-window.png)
endif()

# Debian's copyright file (LICENSE in the format's indented form) and changelog.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE QV_LICENSE_TEXT)
string(REGEX REPLACE "\n+$" "" QV_LICENSE_TEXT "${QV_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" QV_LICENSE_TEXT "${QV_LICENSE_TEXT}")
string(REPLACE "\n" "\n " QV_LICENSE_TEXT " ${QV_LICENSE_TEXT}")
execute_process(COMMAND date -u -R -d "${QV_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE QV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${QV_DOC_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c changelog > changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${QV_DOC_DIR})

# The Debian package. Its dependencies are read from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quarvelo Track Packager developers")
set(CPACK_PACKAGE_CONTACT ${QV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop tool for the users of the Quarvelo roller-coaster simulator. It
packs a track (.qvtrack) with every file it needs (car textures, scenery
objects and their textures, terrain textures, an environment) into one
package (.qvpack), installs such packages into the simulator folder, keeps a
registry of installed packages so that uninstalling deletes only files that
nothing else needs, and starts the simulator on a packaged track.
.
The qvpack command does every workflow from the command line.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QV_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
