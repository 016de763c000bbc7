# A library the core opens on first use (src/common/late_library.h): the core gets its headers
# and flags but no link, and the one source that binds it gets its soname as
# QUORVEX_SONAME_<NAME>. `lib` is the library's link name (curl for libcurl.so).
function(quorvex_late_library target prefix lib name source)
  set(pkg PkgConfig::${prefix})
  target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${pkg},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PUBLIC $<TARGET_PROPERTY:${pkg},INTERFACE_COMPILE_OPTIONS>)
  set(path "")
  foreach(candidate IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(file ${candidate} NAME)
    if(file STREQUAL "lib${lib}.so")
      set(path ${candidate})
    endif()
  endforeach()
  if(NOT path)
    message(FATAL_ERROR "lib${lib}.so is not among ${prefix}'s libraries: ${${prefix}_LINK_LIBRARIES}")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "no soname found in ${path}")
  endif()
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/${source} APPEND PROPERTY
               COMPILE_DEFINITIONS "QUORVEX_SONAME_${name}=\"${CMAKE_MATCH_1}\"")
endfunction()
