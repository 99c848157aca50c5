add_executable(tarnwig_db_bench ${CMAKE_CURRENT_LIST_DIR}/db_bench.cpp)
target_link_libraries(tarnwig_db_bench PRIVATE tarnwig_db benchmark::benchmark)
