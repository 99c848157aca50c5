if(TARGET tarnwig_startup)
  add_executable(tarnwig_startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(tarnwig_startup_bench PRIVATE tarnwig_startup benchmark::benchmark)
endif()
