# The built program in tmux with a long activity log of today: its memory once the log
# panel shows the log's end, and after much more is appended.
add_executable(tarnwig_log_panel_driver ${CMAKE_CURRENT_SOURCE_DIR}/log_panel_driver.cpp)
target_link_libraries(tarnwig_log_panel_driver PRIVATE benchmark::benchmark)
target_compile_definitions(tarnwig_log_panel_driver PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TARNWIG_BIN="$<TARGET_FILE:tarnwig>")
target_include_directories(tarnwig_log_panel_driver PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(tarnwig_log_panel_driver tarnwig)
