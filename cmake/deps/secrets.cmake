# The Secret Service client (libsecret): the upload profile's secret.
pkg_check_modules(QV_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
quorvex_late_library(quorvex_core QV_LIBSECRET secret-1 SECRET platform/late_secret.cpp)
