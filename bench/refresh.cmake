# Each cloud's refresh with the real tool against the shared harness's loopback fakes.
add_executable(tarnwig_refresh_tools_bench ${CMAKE_CURRENT_LIST_DIR}/refresh_tools_bench.cpp)
target_link_libraries(tarnwig_refresh_tools_bench PRIVATE tarnwig_cloud_adapters tarnwig_db tarnwig_platform
                      nlohmann_json::nlohmann_json benchmark::benchmark)
target_include_directories(tarnwig_refresh_tools_bench PRIVATE ${PROJECT_SOURCE_DIR})
