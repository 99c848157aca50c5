# Vultr list reading, offers, key handling and error texts.
add_executable(tarnwig_vultr_bench ${CMAKE_CURRENT_LIST_DIR}/vultr_bench.cpp)
target_link_libraries(tarnwig_vultr_bench PRIVATE tarnwig_cloud_vultr tarnwig_platform benchmark::benchmark)
