# The MCP mode silences GLib's log writer (libraries under the engine log through it).
pkg_check_modules(QV_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_GLIB)
