# Unicode case mapping and White_Space for output names and the folder scan order.
pkg_check_modules(QV_JOBS_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quorvex_core PUBLIC PkgConfig::QV_JOBS_ICU)
