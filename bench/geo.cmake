add_executable(tarnwig_geo_bench ${CMAKE_CURRENT_LIST_DIR}/geo_bench.cpp)
target_link_libraries(tarnwig_geo_bench PRIVATE tarnwig_geo benchmark::benchmark benchmark::benchmark_main)
