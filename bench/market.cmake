add_executable(tarnwig_market_bench ${CMAKE_CURRENT_LIST_DIR}/market_bench.cpp)
target_link_libraries(tarnwig_market_bench PRIVATE tarnwig_ui benchmark::benchmark)
