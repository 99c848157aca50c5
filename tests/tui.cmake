# End-to-end test of the widget layer on a real terminal (tmux).
add_executable(tarnwig_tui_demo ${CMAKE_CURRENT_SOURCE_DIR}/tui_demo/main.cpp)
target_link_libraries(tarnwig_tui_demo PRIVATE tarnwig_tui tarnwig_platform)
tarnwig_e2e(tui ${CMAKE_CURRENT_SOURCE_DIR}/tui_demo/tui_e2e.sh)
set_property(TEST e2e_tui APPEND PROPERTY ENVIRONMENT "TUI_DEMO=$<TARGET_FILE:tarnwig_tui_demo>")
