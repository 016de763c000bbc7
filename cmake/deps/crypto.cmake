# OpenSSL's libcrypto: SHA-256 digests (imported font file names).
if(NOT TARGET PkgConfig::QV_LIBCRYPTO)
  pkg_check_modules(QV_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
endif()
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_LIBCRYPTO)
