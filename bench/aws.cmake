# The AWS adapter: the listing over 17 regions, cold image look-ups and the big readers.
add_executable(tarnwig_aws_bench ${CMAKE_CURRENT_LIST_DIR}/aws_bench.cpp)
target_link_libraries(tarnwig_aws_bench PRIVATE tarnwig_cloud_aws benchmark::benchmark)
