# SSH and SFTP (libssh2, built against OpenSSL): the SFTP upload client.
pkg_check_modules(QV_LIBSSH2 REQUIRED IMPORTED_TARGET libssh2)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_LIBSSH2)
