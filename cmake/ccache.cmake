# A compiler cache when one is installed (-DQUORVEX_CCACHE=OFF builds without). It replays
# a cached compile's warnings, so its results are the compiler's own.
#
# The cache is this project's own: its folder, configuration file and size limit are set
# for these compiles only, so the user's ccache configuration and cache stay as they are.
# The folder is ccache/ in the build folder, or the one the environment's
# QUORVEX_CCACHE_DIR names at configure time, for a cache several clones or trees share:
# paths under the source tree are hashed relative to it and the build folder is not hashed,
# so another clone of the same sources, in another folder, hits the same entries.
find_program(QUORVEX_CCACHE ccache)
set(QUORVEX_CCACHE_DIR "${CMAKE_BINARY_DIR}/ccache" CACHE PATH "The compiler cache's folder")
if(NOT "$ENV{QUORVEX_CCACHE_DIR}" STREQUAL "")
  set(QUORVEX_CCACHE_DIR "$ENV{QUORVEX_CCACHE_DIR}" CACHE PATH "The compiler cache's folder" FORCE)
endif()
# A whole tree's entries take about 100 MB (compressed): room for the product's tree and the
# sanitizer tree in one folder, and for many revisions of both.
set(QUORVEX_CCACHE_SIZE 4G CACHE STRING "The compiler cache's size limit")
if(QUORVEX_CCACHE)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER
          env CCACHE_DIR=${QUORVEX_CCACHE_DIR} CCACHE_CONFIGPATH=${QUORVEX_CCACHE_DIR}/ccache.conf
              CCACHE_MAXSIZE=${QUORVEX_CCACHE_SIZE} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
              ${QUORVEX_CCACHE})
    endif()
  endforeach()
endif()
