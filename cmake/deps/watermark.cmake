# The watermark blend is defined on truncated single-precision results; fused multiply-add
# would change them.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/engine/watermark/watermark_blend.cpp
  PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
