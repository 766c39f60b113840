# The query subcommands end to end: in-use, driver-version, name, hex, prefs.
add_executable(test_cli_queries ${CMAKE_CURRENT_LIST_DIR}/queries_cli_test.cpp)
target_link_libraries(test_cli_queries PRIVATE hxtest_support GTest::gtest_main)
target_compile_definitions(test_cli_queries PRIVATE HXWWAN_PROGRAM="$<TARGET_FILE:hxwwan>")
add_dependencies(test_cli_queries hxwwan)
if(TARGET hxwwan_resources)
  add_dependencies(test_cli_queries hxwwan_resources)  # interface names through the string table
endif()
gtest_discover_tests(test_cli_queries DISCOVERY_TIMEOUT 60)
