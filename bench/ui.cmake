# Dashboard benchmarks: a redraw after a key with 1 000 boxes listed.
add_executable(tarnwig_ui_bench ${CMAKE_CURRENT_SOURCE_DIR}/ui_bench.cpp)
target_link_libraries(tarnwig_ui_bench PRIVATE tarnwig_ui benchmark::benchmark)
