# HTTP client (libcurl, opened on the first request) and international domain names in URL
# hosts (libidn2).
pkg_check_modules(QV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QV_IDN2 REQUIRED IMPORTED_TARGET libidn2)
quorvex_late_library(quorvex_core QV_CURL curl CURL common/late_curl.cpp)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_IDN2)
