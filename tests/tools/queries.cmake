# Tool queries, naming tables and hexValue.
add_executable(test_tools_queries
  lsof_parse_test.cpp
  driver_status_parse_test.cpp
  hex_value_test.cpp
  naming_tables_test.cpp
  driver_version_query_test.cpp
  modem_in_use_check_test.cpp)
target_link_libraries(test_tools_queries PRIVATE hxwwan_core hxtest_support GTest::gtest_main)
gtest_discover_tests(test_tools_queries DISCOVERY_TIMEOUT 60)
