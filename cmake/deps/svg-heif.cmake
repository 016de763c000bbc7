# SVG rendering (librsvg + cairo, opened on the first SVG; fonts through fontconfig), the XML
# layer (expat) and HEIF decoding (libheif, opened on the first HEIF image).
pkg_check_modules(QV_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
pkg_check_modules(QV_SVG_FONTS REQUIRED IMPORTED_TARGET fontconfig gio-2.0)
pkg_check_modules(QV_EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(QV_HEIF REQUIRED IMPORTED_TARGET libheif)
quorvex_late_library(quorvex_core QV_RSVG rsvg-2 RSVG engine/svg/late_rsvg.cpp)
quorvex_late_library(quorvex_core QV_RSVG cairo CAIRO engine/svg/late_rsvg.cpp)
quorvex_late_library(quorvex_core QV_HEIF heif HEIF engine/codec/late_heif.cpp)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_SVG_FONTS PkgConfig::QV_EXPAT)

# Test probe: observes the process-wide font database from a fresh process.
add_executable(quorvex-svg-fonts-probe ${CMAKE_SOURCE_DIR}/tests/probe/svg_fonts_probe.cpp)
target_link_libraries(quorvex-svg-fonts-probe PRIVATE quorvex_core)
