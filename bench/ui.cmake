# Dashboard benchmarks: a redraw after a key with 1 000 boxes listed.
add_executable(tarnwig_ui_bench ${CMAKE_CURRENT_SOURCE_DIR}/ui_bench.cpp)
target_link_libraries(tarnwig_ui_bench PRIVATE tarnwig_ui benchmark::benchmark)
# The built program on a pseudo-terminal against the fake hcloud: start-up to the first
# frame, memory and CPU over refreshes of a large account.
add_executable(tarnwig_app_driver ${CMAKE_CURRENT_SOURCE_DIR}/app_driver.cpp)
target_link_libraries(tarnwig_app_driver PRIVATE benchmark::benchmark util)
target_compile_definitions(tarnwig_app_driver PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TARNWIG_BIN="$<TARGET_FILE:tarnwig>")
target_include_directories(tarnwig_app_driver PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(tarnwig_app_driver tarnwig)
