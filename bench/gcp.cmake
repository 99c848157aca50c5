# GCP adapter: list readers, offers, billing pages, price file and runner overhead.
add_executable(tarnwig_gcp_bench ${CMAKE_CURRENT_LIST_DIR}/gcp_bench.cpp)
target_link_libraries(tarnwig_gcp_bench PRIVATE tarnwig_cloud_gcp tarnwig_db tarnwig_platform benchmark::benchmark)
