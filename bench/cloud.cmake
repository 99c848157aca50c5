# Process runner overhead and Hetzner list parsing.
add_executable(tarnwig_cloud_bench ${CMAKE_CURRENT_LIST_DIR}/runner_bench.cpp)
target_link_libraries(tarnwig_cloud_bench PRIVATE tarnwig_cloud tarnwig_db tarnwig_platform nlohmann_json::nlohmann_json
                      benchmark::benchmark)
target_compile_definitions(tarnwig_cloud_bench PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
