# Rental wizard benchmarks: opening with 50 user scripts, the apply step of a large
# options load, and a GEO choice answered from the offer cache.
add_executable(tarnwig_rent_bench ${CMAKE_CURRENT_LIST_DIR}/rent_bench.cpp)
target_link_libraries(tarnwig_rent_bench PRIVATE tarnwig_ui benchmark::benchmark)
