# Global shortcuts: keybinder-3.0 grabs the keys (src/platform/shortcuts_keybinder.cpp).
pkg_check_modules(QV_KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
quorvex_late_library(quorvex_core QV_KEYBINDER keybinder-3.0 KEYBINDER platform/late_keybinder.cpp)
