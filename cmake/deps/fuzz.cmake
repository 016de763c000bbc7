# Fuzz entries of tests/fuzz: one file per entry an outsider's bytes reach.
# - Every tree builds quorvex-fuzz-replay, which runs the committed inputs of
#   tests/fuzz/regressions/<target>/ through their entry (one ctest test per target).
# - A clang sanitizer tree (QUORVEX_SANITIZE with clang) also builds one libFuzzer
#   executable per entry: build-sanitize/fuzz/<target>.
file(GLOB QV_FUZZ_ENTRIES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
list(FILTER QV_FUZZ_ENTRIES EXCLUDE REGEX "/(replay_main|fuzz_support)\\.cpp$")
set(QV_FUZZ_SUPPORT ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_support.cpp)

if(QV_FUZZ_ENTRIES)
  add_executable(quorvex-fuzz-replay ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp ${QV_FUZZ_SUPPORT}
                 ${QV_FUZZ_ENTRIES})
  target_compile_definitions(quorvex-fuzz-replay PRIVATE QUORVEX_FUZZ_REPLAY=1)
  target_link_libraries(quorvex-fuzz-replay PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quorvex_core>")

  enable_testing()
  foreach(entry ${QV_FUZZ_ENTRIES})
    get_filename_component(name ${entry} NAME_WE)
    set(dir ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${name})
    if(IS_DIRECTORY ${dir})
      add_test(NAME fuzz-regressions.${name} COMMAND quorvex-fuzz-replay ${name} ${dir})
      set_tests_properties(fuzz-regressions.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  endforeach()
endif()

if(QUORVEX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QV_FUZZ_ENTRIES)
  add_library(quorvex_fuzz_support OBJECT ${QV_FUZZ_SUPPORT})
  target_link_libraries(quorvex_fuzz_support PRIVATE quorvex_core)
  foreach(entry ${QV_FUZZ_ENTRIES})
    get_filename_component(name ${entry} NAME_WE)
    add_executable(fuzz-${name} ${entry} $<TARGET_OBJECTS:quorvex_fuzz_support>)
    set_target_properties(fuzz-${name} PROPERTIES OUTPUT_NAME ${name}
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz-${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quorvex_core>")
  endforeach()
endif()
