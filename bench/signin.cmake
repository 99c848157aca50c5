# Sign-in checks and the UI loop: keys while slow checks and listings run, on the UI loop's
# own thread; and the built program in tmux against the fake az, gcloud and hcloud (splash
# to rows, a start to its new state, help after "f", the offer prefetches of a start).
add_executable(tarnwig_signin_bench ${CMAKE_CURRENT_SOURCE_DIR}/signin_bench.cpp)
target_link_libraries(tarnwig_signin_bench PRIVATE tarnwig_ui benchmark::benchmark)
target_include_directories(tarnwig_signin_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_executable(tarnwig_signin_driver ${CMAKE_CURRENT_SOURCE_DIR}/signin_driver.cpp)
target_link_libraries(tarnwig_signin_driver PRIVATE benchmark::benchmark)
target_compile_definitions(tarnwig_signin_driver PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TARNWIG_BIN="$<TARGET_FILE:tarnwig>")
target_include_directories(tarnwig_signin_driver PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(tarnwig_signin_driver tarnwig)
