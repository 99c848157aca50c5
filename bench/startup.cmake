if(TARGET tarnwig_startup)
  add_executable(tarnwig_startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(tarnwig_startup_bench PRIVATE tarnwig_startup benchmark::benchmark)
endif()
# The built program in tmux against the five fake tools: start to all rows, and the tool
# runs one start makes.
add_executable(tarnwig_startup_runs_driver ${CMAKE_CURRENT_SOURCE_DIR}/startup_runs_driver.cpp)
target_link_libraries(tarnwig_startup_runs_driver PRIVATE benchmark::benchmark)
target_compile_definitions(tarnwig_startup_runs_driver PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TARNWIG_BIN="$<TARGET_FILE:tarnwig>")
target_include_directories(tarnwig_startup_runs_driver PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(tarnwig_startup_runs_driver tarnwig)
