# Folder-name rules: PCRE2 with Unicode classes.
pkg_check_modules(QV_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_PCRE2)
