# hxwwan at end to end, against the pty modem simulator through a fixture registry.
add_executable(test_cli_at ${CMAKE_CURRENT_LIST_DIR}/at_cli_test.cpp)
target_link_libraries(test_cli_at PRIVATE hxtest_support GTest::gtest_main Threads::Threads)
target_compile_definitions(test_cli_at PRIVATE HXWWAN_PROGRAM="$<TARGET_FILE:hxwwan>")
add_dependencies(test_cli_at hxwwan)
gtest_discover_tests(test_cli_at DISCOVERY_TIMEOUT 60)
