# Run loop, subprocess, script-helper and program-runner tests.
file(GLOB HXTEST_RUNTIME_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/run_loop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subprocess_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_runner_test.cpp)
add_executable(test_runtime ${HXTEST_RUNTIME_SOURCES})
target_link_libraries(test_runtime PRIVATE hxplatform hxtest_support GTest::gtest_main)
gtest_discover_tests(test_runtime DISCOVERY_TIMEOUT 60)
