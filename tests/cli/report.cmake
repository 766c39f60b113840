# hxwwan report end to end.
add_executable(test_cli_report ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp)
target_link_libraries(test_cli_report PRIVATE hxtest_support GTest::gtest_main nlohmann_json::nlohmann_json)
add_dependencies(test_cli_report hxwwan hxwwan_resources)
target_compile_definitions(test_cli_report PRIVATE
  HXWWAN_PATH="$<TARGET_FILE:hxwwan>"
  HXTEST_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
gtest_discover_tests(test_cli_report DISCOVERY_TIMEOUT 60)
