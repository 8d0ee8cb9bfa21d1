# Desktop integration: the program's menu entry, the package file type with
# the program as its handler, and the icon in every size desktops ask for, so
# that opening a ".qvpack" in a file manager starts the installer.
if(UNIX AND NOT APPLE)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarvelo-track-packager.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarvelo-track-packager.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  # Drawn by scripts/make_artwork.py.
  foreach(size 16 22 24 32 48 64 128 256 512)
    install(FILES ${CMAKE_SOURCE_DIR}/images/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME quarvelo-track-packager.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/images/icons/scalable.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME quarvelo-track-packager.svg)
endif()
