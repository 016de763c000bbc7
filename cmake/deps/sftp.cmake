# SSH and SFTP (libssh2, built against OpenSSL): the SFTP upload client.
pkg_check_modules(QV_LIBSSH2 REQUIRED IMPORTED_TARGET libssh2)
quorvex_late_library(quorvex_core QV_LIBSSH2 ssh2 SSH2 upload/late_ssh2.cpp)
