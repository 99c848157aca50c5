# The Azure adapter's hot paths: the box list over cached offers, a location's offers, the log.
add_executable(tarnwig_azure_bench ${CMAKE_CURRENT_LIST_DIR}/azure_bench.cpp)
target_link_libraries(tarnwig_azure_bench PRIVATE tarnwig_cloud_azure tarnwig_db tarnwig_platform benchmark::benchmark)
