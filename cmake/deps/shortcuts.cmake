# Global shortcuts: keybinder-3.0 grabs the keys (src/platform/shortcuts_keybinder.cpp).
pkg_check_modules(QV_KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_KEYBINDER)
