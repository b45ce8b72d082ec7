# The window benchmarks' own programs (included by src/app when benchmarks are built):
# the start-up floor (a bare WebKitGTK window), the polling floor (the same window whose page
# polls an answer-at-once handler), the first-paint probe, and the bridge
# round-trip bench with its page compiled in. They land in <build>/bench-tools.
pkg_check_modules(WINDOW_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(WINDOW_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(window_tools ${CMAKE_SOURCE_DIR}/bench/tools)
set(window_tools_out ${CMAKE_BINARY_DIR}/bench-tools)

add_executable(bare_webview ${window_tools}/bare_webview.c)
target_link_libraries(bare_webview PRIVATE PkgConfig::WINDOW_BENCH_WEBKIT)

add_executable(poll_floor_probe ${window_tools}/poll_floor_probe.c)
target_link_libraries(poll_floor_probe PRIVATE PkgConfig::WINDOW_BENCH_WEBKIT)

add_executable(first_paint_probe ${window_tools}/first_paint_probe.c)
target_link_libraries(first_paint_probe PRIVATE PkgConfig::WINDOW_BENCH_X11)

set(bridge_page ${window_tools}/bridge_bench_page)
set(bridge_page_source ${CMAKE_CURRENT_BINARY_DIR}/bridge_bench_page.c)
add_custom_command(
  OUTPUT ${bridge_page_source}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${bridge_page} --target=${bridge_page_source}
          --generate-source --manual-register --c-name corvane_bridge_bench
          ${bridge_page}/resources.xml
  DEPENDS ${bridge_page}/resources.xml ${bridge_page}/index.html ${bridge_page}/bench.js
  VERBATIM)
add_executable(bridge_bench ${window_tools}/bridge_bench.cpp ${bridge_page_source})
target_link_libraries(bridge_bench PRIVATE corvane_app PkgConfig::WINDOW_BENCH_WEBKIT)
set_source_files_properties(${bridge_page_source} PROPERTIES COMPILE_OPTIONS "-w")

set_target_properties(bare_webview poll_floor_probe first_paint_probe bridge_bench
                      PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${window_tools_out})
