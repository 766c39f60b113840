# The query subcommands: in-use, driver-version, name, hex, prefs.
add_executable(test_cli_queries queries_cli_test.cpp)
target_link_libraries(test_cli_queries PRIVATE hxtest_support GTest::gtest_main)
target_compile_definitions(test_cli_queries PRIVATE HXWWAN_PROGRAM="$<TARGET_FILE:hxwwan>")
add_dependencies(test_cli_queries hxwwan)
gtest_discover_tests(test_cli_queries DISCOVERY_TIMEOUT 60)
