# `make uninstall`: removes the files `make install` wrote under the same PREFIX and
# DESTDIR, as it listed them in share/quorvex/installed-files (without DESTDIR), then that
# list, and nothing else: a folder stays unless it is the list's own and now empty.
#   DESTDIR=... cmake -DRECORD=$DESTDIR$PREFIX/share/quorvex/installed-files -P cmake/uninstall.cmake
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "Nothing to uninstall: ${RECORD} does not exist (make install writes it)")
endif()
file(STRINGS "${RECORD}" installed)
foreach(f ${installed})
  set(f "$ENV{DESTDIR}${f}")
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  endif()
endforeach()
file(REMOVE "${RECORD}")
get_filename_component(folder "${RECORD}" DIRECTORY)
file(GLOB left "${folder}/*")
if(NOT left)
  file(REMOVE_RECURSE "${folder}")
endif()
