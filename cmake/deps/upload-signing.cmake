# Test tool: signs S3 uploads described as JSON lines, for cross-checks against a reference
# signer (not installed).
add_executable(quorvex-sigv4 ${CMAKE_SOURCE_DIR}/tests/tools/sigv4_cases.cpp)
target_link_libraries(quorvex-sigv4 PRIVATE quorvex_core)
