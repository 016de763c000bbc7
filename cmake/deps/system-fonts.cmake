# Font parsing for the system-font listing.
pkg_check_modules(QV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_FREETYPE)
