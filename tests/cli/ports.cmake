# hxwwan ports end to end.
add_executable(test_cli_ports ${CMAKE_CURRENT_LIST_DIR}/ports_cli_test.cpp)
target_link_libraries(test_cli_ports PRIVATE hxplatform hxtest_support GTest::gtest_main)
target_compile_definitions(test_cli_ports PRIVATE HXWWAN_PROGRAM="$<TARGET_FILE:hxwwan>")
add_dependencies(test_cli_ports hxwwan)
gtest_discover_tests(test_cli_ports DISCOVERY_TIMEOUT 60)
