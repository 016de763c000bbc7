# The web interface: `npm run build` in assets/ writes desktop-dist/, which embed-assets packs
# into Brotli streams linked into the core.
find_program(QV_NODE node)
find_program(QV_NPM npm)
set(QV_NODE_OK FALSE)
if(QV_NODE AND QV_NPM)
  execute_process(COMMAND ${QV_NODE} --version OUTPUT_VARIABLE QV_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" QV_NODE_VERSION "${QV_NODE_VERSION}")
  if(QV_NODE_VERSION VERSION_GREATER_EQUAL 20.19)
    set(QV_NODE_OK TRUE)
  endif()
endif()
if(NOT QV_NODE_OK)
  message(FATAL_ERROR "Node ≥ 20.19 and npm are needed: run scripts/setup")
endif()

enable_language(ASM)
pkg_check_modules(QV_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(QV_CRYPTO_TOOL REQUIRED IMPORTED_TARGET libcrypto)

set(QV_ASSETS_DIR ${CMAKE_SOURCE_DIR}/assets)
set(QV_DIST_DIR ${CMAKE_SOURCE_DIR}/desktop-dist)
set(QV_UI_OUT ${CMAKE_BINARY_DIR}/ui)
# Every file of assets/ but node_modules/ and the test suites (which the build neither
# type-checks nor bundles); a new top-level folder is seen at the next build as well.
file(GLOB QV_UI_TOP CONFIGURE_DEPENDS LIST_DIRECTORIES true ${QV_ASSETS_DIR}/*)
# The shell's script interface is declared next to the shell.
set(QV_UI_INPUTS ${QV_ASSETS_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/src/platform/gtk/quorvex-shell.d.ts)
foreach(entry ${QV_UI_TOP})
  get_filename_component(name ${entry} NAME)
  if(name STREQUAL "node_modules" OR name STREQUAL "tests")
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${entry}/*)
    list(APPEND QV_UI_INPUTS ${found})
  else()
    list(APPEND QV_UI_INPUTS ${entry})
  endif()
endforeach()

add_custom_command(
  OUTPUT ${QV_UI_OUT}/dist.stamp ${QV_DIST_DIR}/index.html
  COMMAND ${QV_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_UI_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_UI_OUT}/dist.stamp
  WORKING_DIRECTORY ${QV_ASSETS_DIR}
  DEPENDS ${QV_UI_INPUTS}
  COMMENT "Building the web interface"
  VERBATIM)

add_executable(embed-assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed-assets PRIVATE PkgConfig::QV_BROTLI PkgConfig::QV_CRYPTO_TOOL)

add_custom_command(
  OUTPUT ${QV_UI_OUT}/embedded_ui.bin ${QV_UI_OUT}/embedded_ui.S ${QV_UI_OUT}/embedded_ui_table.cpp
         ${QV_UI_OUT}/embedded_ui.txt
  COMMAND embed-assets ${QV_DIST_DIR} ${QV_UI_OUT}
  DEPENDS ${QV_UI_OUT}/dist.stamp embed-assets
  COMMENT "Embedding the web interface"
  VERBATIM)
set_source_files_properties(${QV_UI_OUT}/embedded_ui.S PROPERTIES OBJECT_DEPENDS ${QV_UI_OUT}/embedded_ui.bin)

# The default window icon, pulled in whole like the interface streams.
set(QV_WINDOW_ICON ${CMAKE_SOURCE_DIR}/config/icons/window-32.png)
file(CONFIGURE OUTPUT ${QV_UI_OUT}/window_icon.S CONTENT "    .section .rodata
    .global quorvex_window_icon
    .global quorvex_window_icon_end
    .balign 16
quorvex_window_icon:
    .incbin \"${QV_WINDOW_ICON}\"
quorvex_window_icon_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
set_source_files_properties(${QV_UI_OUT}/window_icon.S PROPERTIES OBJECT_DEPENDS ${QV_WINDOW_ICON})

add_library(quorvex_assets STATIC ${CMAKE_SOURCE_DIR}/src/assets/embedded.cpp
            ${CMAKE_SOURCE_DIR}/src/assets/window_icon.cpp
            ${QV_UI_OUT}/embedded_ui_table.cpp ${QV_UI_OUT}/embedded_ui.S ${QV_UI_OUT}/window_icon.S)
target_include_directories(quorvex_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quorvex_assets PUBLIC PkgConfig::QV_BROTLI)
target_link_libraries(quorvex_core PUBLIC quorvex_assets)

# The built interface in the product's windows (Xvfb and WebDriver).
if(QUORVEX_E2E)
  add_test(NAME e2e.ui_shell COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/ui_shell.py)
  set_tests_properties(e2e.ui_shell PROPERTIES LABELS "e2e" TIMEOUT 600
      ENVIRONMENT "QUORVEX_BUILD_DIR=${CMAKE_BINARY_DIR};QUORVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
endif()
