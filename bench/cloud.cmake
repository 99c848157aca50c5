# Process runner overhead and the Hetzner listing on its real path.
add_executable(tarnwig_cloud_bench ${CMAKE_CURRENT_LIST_DIR}/runner_bench.cpp)
target_link_libraries(tarnwig_cloud_bench PRIVATE tarnwig_cloud_hetzner tarnwig_cloud tarnwig_db tarnwig_platform
                      benchmark::benchmark)
target_compile_definitions(tarnwig_cloud_bench PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
