# The product's window layer (src/platform/gtk/): GTK3 + WebKitGTK 4.1, linked only into
# build/quorvex and the test executables: build/quorvex-automation (the product's interface),
# build/quorvex-fixture (the test interface of tests/e2e/fixture_ui/) and build/quorvex-probe
# (the interface modules' probe page of assets/tests/probe/ with assets/tests/fixtures/).
# xres and x11: the clipboard owner's process, looked up on GDK's own display connection.
pkg_check_modules(QV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 xres x11)
# xcb: the pointer reads of other threads, on a connection of the window layer's own.
pkg_check_modules(QV_XCB REQUIRED IMPORTED_TARGET xcb)

# Which interface an executable serves is chosen by the table it links.
list(FILTER QUORVEX_GTK_SOURCES EXCLUDE REGEX "/src/platform/gtk/assets_product\\.cpp$")

# Writes OUT, a C++ file with NAME as a byte array (NUL-terminated) of FILE.
function(qv_bytes_literal out_var name file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  set(${out_var} "const unsigned char ${name}[] = {${bytes}0x00};\nconstexpr std::size_t ${name}_size = ${size};\n" PARENT_SCOPE)
endfunction()

set(QV_SHELL_GEN ${CMAKE_BINARY_DIR}/generated/shell_scripts.cpp)
set(QV_GTK_DIR ${CMAKE_SOURCE_DIR}/src/platform/gtk)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QV_GTK_DIR}/shell_isolated.js ${QV_GTK_DIR}/shell_main.js)
qv_bytes_literal(isolated kIsolated ${QV_GTK_DIR}/shell_isolated.js)
qv_bytes_literal(page kMain ${QV_GTK_DIR}/shell_main.js)
file(CONFIGURE OUTPUT ${QV_SHELL_GEN} CONTENT "// Generated from src/platform/gtk/*.js.
#include <cstddef>
#include <string_view>
#include \"platform/gtk/shell_scripts.h\"
namespace quorvex::platform::gtk {
namespace {
${isolated}${page}}
const std::string_view kShellIsolatedScript(reinterpret_cast<const char*>(kIsolated), kIsolated_size);
const std::string_view kShellMainScript(reinterpret_cast<const char*>(kMain), kMain_size);
}
")

# The fixture interface as an asset table.
set(QV_FIXTURE_DIR ${CMAKE_SOURCE_DIR}/tests/e2e/fixture_ui)
file(GLOB QV_FIXTURE_FILES CONFIGURE_DEPENDS ${QV_FIXTURE_DIR}/*)
list(SORT QV_FIXTURE_FILES)
set(QV_FIXTURE_ARRAYS "")
set(QV_FIXTURE_ROWS "")
set(i 0)
foreach(f ${QV_FIXTURE_FILES})
  get_filename_component(n ${f} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
  qv_bytes_literal(arr kFile${i} ${f})
  string(APPEND QV_FIXTURE_ARRAYS "${arr}")
  string(APPEND QV_FIXTURE_ROWS "    {\"/${n}\", kFile${i}, kFile${i}_size},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(QV_FIXTURE_GEN ${CMAKE_BINARY_DIR}/generated/fixture_assets.cpp)
file(CONFIGURE OUTPUT ${QV_FIXTURE_GEN} CONTENT "// Generated from tests/e2e/fixture_ui/.
#include <cstddef>
#include <string_view>
#include \"platform/gtk/app_assets.h\"
namespace quorvex::platform::gtk {
namespace {
${QV_FIXTURE_ARRAYS}
struct Row { std::string_view path; const unsigned char* data; std::size_t size; };
const Row kRows[] = {
${QV_FIXTURE_ROWS}};
class FixtureTable : public AssetTable {
public:
    std::optional<std::vector<unsigned char>> lookup(std::string_view path) const override {
        for (const auto& r : kRows)
            if (r.path == path) return std::vector<unsigned char>(r.data, r.data + r.size);
        return std::nullopt;
    }
    std::vector<std::string> entries() const override {
        std::vector<std::string> out;
        for (const auto& r : kRows) out.emplace_back(r.path);
        return out;
    }
};
}
const AssetTable& app_asset_table() {
    static const FixtureTable table;
    return table;
}
}
")

# The window layer is compiled once. The test executables use the same objects, but an entry
# point built with QUORVEX_AUTOMATION_BUILD, the only one that lets WebDriver drive the windows.
# None of them is installed or run by `make run`.
# The objects come in two libraries: platform-probe takes the views without the application,
# whose desktop mode (src/lib/gtk/) builds them.
file(GLOB QV_GTK_APP CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/lib/gtk/*.cpp)
set(QV_GTK_VIEW_SOURCES ${QUORVEX_GTK_SOURCES})
function(quorvex_product_deps target)
  add_library(quorvex_gtk_view OBJECT ${QV_GTK_VIEW_SOURCES} ${QV_SHELL_GEN})
  target_link_libraries(quorvex_gtk_view PUBLIC ${QUORVEX_CORE_WHOLE} PkgConfig::QV_GTK PkgConfig::QV_XCB)
  add_library(quorvex_gtk OBJECT ${QV_GTK_APP})
  target_link_libraries(quorvex_gtk PUBLIC ${QUORVEX_CORE_WHOLE} PkgConfig::QV_GTK PkgConfig::QV_XCB)
  target_sources(${target} PRIVATE ${QV_GTK_DIR}/assets_product.cpp)
  target_link_libraries(${target} PRIVATE quorvex_gtk quorvex_gtk_view)
  # Executables only the end-to-end tests drive; a tree that runs no such test leaves them out.
  if(NOT QUORVEX_E2E)
    return()
  endif()
  add_executable(quorvex-automation ${CMAKE_SOURCE_DIR}/src/main.cpp ${QV_GTK_DIR}/assets_product.cpp)
  add_executable(quorvex-fixture ${CMAKE_SOURCE_DIR}/src/main.cpp ${QV_FIXTURE_GEN})

  # The probe page, built after the product's interface (one npm build at a time) and
  # embedded in a namespace of its own.
  set(probe_dist ${CMAKE_BINARY_DIR}/ui-probe)
  set(probe_out ${CMAKE_BINARY_DIR}/ui-probe-embed)
  file(GLOB_RECURSE probe_inputs CONFIGURE_DEPENDS ${QV_ASSETS_DIR}/tests/probe/* ${QV_ASSETS_DIR}/tests/fixtures/*)
  add_custom_command(
    OUTPUT ${probe_out}/probe.stamp
    COMMAND ${QV_NPM} run --silent build:probe -- --outDir ${probe_dist} --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E make_directory ${probe_out}
    COMMAND ${CMAKE_COMMAND} -E touch ${probe_out}/probe.stamp
    WORKING_DIRECTORY ${QV_ASSETS_DIR}
    DEPENDS ${QV_UI_OUT}/dist.stamp ${QV_UI_INPUTS} ${probe_inputs} ${QV_ASSETS_DIR}/vite.probe.config.ts
    COMMENT "Building the interface probe page"
    VERBATIM)
  add_custom_command(
    OUTPUT ${probe_out}/embedded_ui.bin ${probe_out}/embedded_ui.S ${probe_out}/embedded_ui_table.cpp
           ${probe_out}/embedded_ui.txt
    COMMAND embed-assets ${probe_dist} ${probe_out} quorvex::probe
    DEPENDS ${probe_out}/probe.stamp embed-assets
    COMMENT "Embedding the interface probe page"
    VERBATIM)
  set_source_files_properties(${probe_out}/embedded_ui.S PROPERTIES OBJECT_DEPENDS ${probe_out}/embedded_ui.bin)
  add_executable(quorvex-probe ${CMAKE_SOURCE_DIR}/src/main.cpp
                 ${CMAKE_SOURCE_DIR}/tests/probes/ui_probe_assets.cpp ${probe_out}/embedded_ui_table.cpp
                 ${probe_out}/embedded_ui.S)

  foreach(test_target quorvex-automation quorvex-fixture quorvex-probe)
    target_link_libraries(${test_target} PRIVATE quorvex_gtk quorvex_gtk_view)
    target_compile_definitions(${test_target} PRIVATE QUORVEX_AUTOMATION_BUILD=1)
  endforeach()
endfunction()

if(NOT QUORVEX_E2E)
  return()
endif()

# The GTK file dialogs on their own, for the tests.
add_executable(file-dialog-probe ${CMAKE_SOURCE_DIR}/tests/probes/file_dialog_probe.cpp
               ${QV_GTK_DIR}/file_dialogs_gtk.cpp)
target_link_libraries(file-dialog-probe PRIVATE quorvex_core PkgConfig::QV_GTK)

# The window layer and the pasteboard on their own, over the fixture interface, for the tests.
add_executable(platform-probe ${CMAKE_SOURCE_DIR}/tests/probes/platform_probe.cpp ${QV_FIXTURE_GEN})
target_link_libraries(platform-probe PRIVATE quorvex_gtk_view)
