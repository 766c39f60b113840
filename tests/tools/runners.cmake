# Command runner tests: real child processes running fake-tool scripts.
add_executable(test_runners ${CMAKE_CURRENT_LIST_DIR}/task_runner_test.cpp)
target_link_libraries(test_runners PRIVATE hxwwan_core hxtest_support GTest::gtest_main)
gtest_discover_tests(test_runners DISCOVERY_TIMEOUT 60)
