# The Secret Service client (libsecret): the upload profile's secret.
pkg_check_modules(QV_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_LIBSECRET)
