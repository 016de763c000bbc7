# HTTP client (libcurl) and international domain names in URL hosts (libidn2).
pkg_check_modules(QV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QV_IDN2 REQUIRED IMPORTED_TARGET libidn2)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_CURL PkgConfig::QV_IDN2)
