# The built program in tmux against the five fake tools with thousands of boxes each: the
# program's own CPU per listed box and its memory over many refreshes.
add_executable(tarnwig_listing_cost_driver ${CMAKE_CURRENT_SOURCE_DIR}/listing_cost_driver.cpp)
target_link_libraries(tarnwig_listing_cost_driver PRIVATE benchmark::benchmark)
target_compile_definitions(tarnwig_listing_cost_driver PRIVATE TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TARNWIG_BIN="$<TARGET_FILE:tarnwig>")
target_include_directories(tarnwig_listing_cost_driver PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(tarnwig_listing_cost_driver tarnwig)
