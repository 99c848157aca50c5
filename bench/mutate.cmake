# The MUTATE dialog's result step with 100 sizes, on the loop.
add_executable(tarnwig_mutate_bench ${CMAKE_CURRENT_SOURCE_DIR}/mutate_bench.cpp)
target_link_libraries(tarnwig_mutate_bench PRIVATE tarnwig_ui benchmark::benchmark)
