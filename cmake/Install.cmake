# Installation into the standard places and the Debian package (`cpack -G DEB`).
#
#   bin/                                        zenbrook, zenbrook-cli
#   share/zenbrook/                             Languages/, Sites/, Help.html, complete.wav
#   share/applications/, share/metainfo/        the menu entry and its AppStream description
#   share/icons/hicolor/<size>/apps/            the icon, as SVG and as PNGs rendered from it
#
# The installed program looks for its data at ../share/zenbrook from its own folder (DataDir), so the
# folders are fixed here rather than taken from GNUInstallDirs, and a package unpacked under any root works.

set(ZB_APP_ID app.zenbrook.Zenbrook)
set(ZB_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/data/desktop)

install(TARGETS zenbrook zenbrook-cli RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/Languages DESTINATION share/zenbrook)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/Sites DESTINATION share/zenbrook)
install(FILES ${CMAKE_SOURCE_DIR}/data/Help.html ${CMAKE_SOURCE_DIR}/data/complete.wav
  DESTINATION share/zenbrook)
install(FILES ${ZB_DESKTOP_DIR}/${ZB_APP_ID}.desktop DESTINATION share/applications)

# The release date follows SOURCE_DATE_EPOCH when it is set, so that a package can be rebuilt identically.
string(TIMESTAMP ZB_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${ZB_DESKTOP_DIR}/${ZB_APP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/desktop/${ZB_APP_ID}.metainfo.xml
  @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${ZB_APP_ID}.metainfo.xml DESTINATION share/metainfo)

install(FILES ${ZB_DESKTOP_DIR}/${ZB_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
find_program(ZB_RSVG_CONVERT rsvg-convert)
if(ZB_RSVG_CONVERT)
  set(ZB_ICON_PNGS)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/desktop/icons/${size}/${ZB_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/desktop/icons/${size}
      COMMAND ${ZB_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZB_DESKTOP_DIR}/${ZB_APP_ID}.svg
      DEPENDS ${ZB_DESKTOP_DIR}/${ZB_APP_ID}.svg
      COMMENT "Rendering the ${size} px icon")
    list(APPEND ZB_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(zb_icons ALL DEPENDS ${ZB_ICON_PNGS})
else()
  message(STATUS "rsvg-convert not found (Debian package librsvg2-bin): only the scalable icon is installed")
endif()

# The Debian package. dpkg-shlibdeps works out the libraries' packages; the Qt platform plugins are loaded
# at run time, so no library names them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zenbrook)
set(CPACK_PACKAGE_VENDOR Zenbrook)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zenbrook <support@zenbrook.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Search, download, convert and play videos")
set(CPACK_PACKAGE_DESCRIPTION "Zenbrook searches a video site by keywords, downloads the videos found in \
parallel byte ranges that resume across runs, converts them for players and phones with the FFmpeg \
libraries and plays them in its own player. zenbrook-cli runs the same work from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zenbrook.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
