# The menu-bar item (src/platform/sni/): GDBus + libdbusmenu-glib (opened when the item
# starts), and its two icons from config/icons/ compiled into the core.
pkg_check_modules(QV_DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(QV_TRAY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
quorvex_late_library(quorvex_core QV_DBUSMENU dbusmenu-glib DBUSMENU platform/sni/late_dbusmenu.cpp)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_TRAY_GIO)

set(QV_ICON_DIR ${CMAKE_SOURCE_DIR}/config/icons)
set(QV_ICON_GEN ${CMAKE_BINARY_DIR}/generated/tray_icons.cpp)
set(QV_ICON_ROWS "")
foreach(pair "kTrayLightPng;tray-light.png" "kTrayDarkPng;tray-dark.png")
  list(GET pair 0 name)
  list(GET pair 1 file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_ICON_DIR}/${file})
  file(READ ${QV_ICON_DIR}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(APPEND QV_ICON_ROWS "extern const unsigned char ${name}[] = {${bytes}0x00};\n"
                             "extern const std::size_t ${name}Size = ${size};\n")
endforeach()
file(CONFIGURE OUTPUT ${QV_ICON_GEN} CONTENT "// Generated from config/icons/.
#include \"platform/sni/tray_icon_data.h\"
namespace quorvex::platform::sni {
${QV_ICON_ROWS}}
")
target_sources(quorvex_core PRIVATE ${QV_ICON_GEN})
