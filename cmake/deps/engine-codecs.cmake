# Raster codecs of the image engine.
pkg_check_modules(QV_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(QV_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(QV_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(QV_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux libwebpdemux)
pkg_check_modules(QV_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(QV_AVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(QV_LCMS REQUIRED IMPORTED_TARGET lcms2)
find_library(QV_GIF_LIB gif REQUIRED)
target_link_libraries(quorvex_core PUBLIC
    PkgConfig::QV_JPEG PkgConfig::QV_PNG PkgConfig::QV_ZLIB PkgConfig::QV_WEBP
    PkgConfig::QV_TIFF PkgConfig::QV_AVIF PkgConfig::QV_LCMS ${QV_GIF_LIB})
