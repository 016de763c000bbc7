# OpenSSL's libcrypto: digests and HMACs (imported font file names, upload signatures),
# opened on the first.
if(NOT TARGET PkgConfig::QV_LIBCRYPTO)
  pkg_check_modules(QV_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
endif()
quorvex_late_library(quorvex_core QV_LIBCRYPTO crypto CRYPTO common/late_crypto.cpp)
