# Test tools (not installed): quorvex-sigv4 signs S3 uploads described as JSON lines, for
# cross-checks against a reference signer; quorvex-upload-once runs one upload from the
# command line, for benchmarks (every provider client linked in).
add_executable(quorvex-sigv4 ${CMAKE_SOURCE_DIR}/tests/tools/sigv4_cases.cpp)
target_link_libraries(quorvex-sigv4 PRIVATE quorvex_core)
add_executable(quorvex-upload-once ${CMAKE_SOURCE_DIR}/tests/tools/upload_once.cpp)
target_link_libraries(quorvex-upload-once PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quorvex_core>")
