# Widget-layer benchmarks: frame cost against table size, update-queue round trip, table memory.
add_executable(tarnwig_tui_bench ${CMAKE_CURRENT_SOURCE_DIR}/tui_bench.cpp)
target_link_libraries(tarnwig_tui_bench PRIVATE tarnwig_tui benchmark::benchmark)
