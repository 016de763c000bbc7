# SVG rendering (librsvg + cairo, fonts through fontconfig), the XML layer (expat) and
# HEIF decoding (libheif).
pkg_check_modules(QV_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo fontconfig gio-2.0)
pkg_check_modules(QV_EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(QV_HEIF REQUIRED IMPORTED_TARGET libheif)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_RSVG PkgConfig::QV_EXPAT PkgConfig::QV_HEIF)

# Test probe: observes the process-wide font database from a fresh process.
add_executable(quorvex-svg-fonts-probe ${CMAKE_SOURCE_DIR}/tests/probe/svg_fonts_probe.cpp)
target_link_libraries(quorvex-svg-fonts-probe PRIVATE quorvex_core)
