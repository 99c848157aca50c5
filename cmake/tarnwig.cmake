# tarnwig_library(NAME SOURCES ... DEPS ...): the package library tarnwig_<NAME>.
function(tarnwig_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tarnwig_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tarnwig_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnwig_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarnwig_test(NAME SOURCES ... DEPS ...): the package's one test binary tarnwig_<NAME>_test, run by ctest.
function(tarnwig_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(tarnwig_${name}_test ${ARG_SOURCES})
  target_link_libraries(tarnwig_${name}_test PRIVATE tarnwig_${name} ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(tarnwig_${name}_test PRIVATE
    TARNWIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWIG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND tarnwig_${name}_test)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# tarnwig_e2e(NAME SCRIPT): a shell-driven end-to-end test; gets the build and source folders.
# Each counts as two of ctest's -j slots: the program, its fake tools and tmux keep about
# that many cores busy, and the screen waits are sized for a machine that is not swamped.
function(tarnwig_e2e name script)
  add_test(NAME e2e_${name} COMMAND bash ${script})
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 300 PROCESSORS 2
    ENVIRONMENT "TARNWIG_BIN=$<TARGET_FILE:tarnwig>;TARNWIG_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNWIG_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
