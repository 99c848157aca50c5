# Process runner overhead and Hetzner list parsing.
add_executable(tarnwig_cloud_bench ${CMAKE_CURRENT_LIST_DIR}/runner_bench.cpp)
target_link_libraries(tarnwig_cloud_bench PRIVATE tarnwig_cloud_hetzner tarnwig_platform benchmark::benchmark)
