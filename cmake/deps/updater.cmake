# Signature check of self-updates (Ed25519 + BLAKE2b).
pkg_check_modules(QV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_SODIUM)
