# hxwwan at end to end, against the pty modem simulator through a fixture registry.
add_executable(test_cli_at ${CMAKE_CURRENT_LIST_DIR}/at_cli_test.cpp)
target_link_libraries(test_cli_at PRIVATE hxtest_support GTest::gtest_main Threads::Threads)
target_compile_definitions(test_cli_at PRIVATE HXWWAN_PROGRAM="$<TARGET_FILE:hxwwan>")
add_dependencies(test_cli_at hxwwan)
gtest_discover_tests(test_cli_at DISCOVERY_TIMEOUT 60)

# Answer assembly of the console, as a pure unit.
add_executable(test_cli_at_answer ${CMAKE_CURRENT_LIST_DIR}/at_answer_test.cpp ${PROJECT_SOURCE_DIR}/cli/at_answer.cpp)
target_include_directories(test_cli_at_answer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(test_cli_at_answer PRIVATE GTest::gtest_main)
gtest_discover_tests(test_cli_at_answer DISCOVERY_TIMEOUT 60)

# The interactive console and terminal output, through a pty as the terminal.
add_executable(test_cli_at_console ${CMAKE_CURRENT_LIST_DIR}/at_console_test.cpp)
target_link_libraries(test_cli_at_console PRIVATE hxtest_support GTest::gtest_main Threads::Threads util)
target_compile_definitions(test_cli_at_console PRIVATE HXWWAN_PROGRAM="$<TARGET_FILE:hxwwan>")
add_dependencies(test_cli_at_console hxwwan)
gtest_discover_tests(test_cli_at_console DISCOVERY_TIMEOUT 60)
