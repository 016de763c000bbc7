# `make install`: the executable in bin/, its desktop entry, hicolor icons drawn from the
# window icon and the AppStream metadata, under CMAKE_INSTALL_PREFIX (DESTDIR honoured).
# The desktop entry names the installed executable by its full path, so it is written at
# install time, for the prefix given then (cmake --install --prefix).
set(QV_DESKTOP_ID "${QUORVEX_APP_identifier}")
set(QV_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/config/desktop)
set(QV_DESKTOP_OUT ${CMAKE_BINARY_DIR}/desktop)

pkg_check_modules(QV_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(scale-icon ${CMAKE_SOURCE_DIR}/tools/scale_icon.cpp)
target_link_libraries(scale-icon PRIVATE PkgConfig::QV_PIXBUF)

set(QV_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QV_ICON_FILES "")
foreach(size ${QV_ICON_SIZES})
  list(APPEND QV_ICON_FILES ${QV_DESKTOP_OUT}/icons/${size}x${size}/apps/${QV_DESKTOP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${QV_ICON_FILES}
  COMMAND scale-icon ${QV_WINDOW_ICON} ${QV_DESKTOP_OUT}/icons ${QV_DESKTOP_ID} ${QV_ICON_SIZES}
  DEPENDS scale-icon ${QV_WINDOW_ICON}
  COMMENT "Drawing the desktop icons"
  VERBATIM)
add_custom_target(quorvex-desktop-files ALL DEPENDS ${QV_ICON_FILES})

set(QV_ID "${QV_DESKTOP_ID}")
set(QV_HOMEPAGE "${QUORVEX_APP_homePageUrl}")
set(QV_BINARY quorvex)
configure_file(${QV_DESKTOP_DIR}/com.quorvex.desktop.metainfo.xml.in
               ${QV_DESKTOP_OUT}/${QV_DESKTOP_ID}.metainfo.xml @ONLY)

# First, before anything is written: a prefix the desktop entry could not name is refused.
install(CODE "if(CMAKE_INSTALL_PREFIX MATCHES \"[\n\r%]\")
  message(FATAL_ERROR \"The install prefix '\${CMAKE_INSTALL_PREFIX}' holds a line break or a %, which a desktop entry cannot name\")
endif()")
install(TARGETS quorvex RUNTIME DESTINATION bin)
foreach(size ${QV_ICON_SIZES})
  install(FILES ${QV_DESKTOP_OUT}/icons/${size}x${size}/apps/${QV_DESKTOP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${QV_DESKTOP_OUT}/${QV_DESKTOP_ID}.metainfo.xml DESTINATION share/metainfo)
# The windows' WM_CLASS is the product name (set at start-up), which StartupWMClass names.
install(CODE "set(QV_DESKTOP_TEMPLATE \"${QV_DESKTOP_DIR}/com.quorvex.desktop.desktop.in\")
set(QV_DESKTOP_FILE \"${QV_DESKTOP_OUT}/${QV_DESKTOP_ID}.desktop\")
set(QV_ID \"${QV_DESKTOP_ID}\")
set(QV_WM_CLASS \"${QUORVEX_APP_productName}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
