# --sanitize over every command that prints identifiers.
add_executable(test_cli_sanitize ${CMAKE_CURRENT_LIST_DIR}/sanitize_cli_test.cpp)
target_link_libraries(test_cli_sanitize PRIVATE hxtest_support GTest::gtest_main nlohmann_json::nlohmann_json)
add_dependencies(test_cli_sanitize hxwwan hxinfo hxwwan_plugin hxwwan_resources)
target_compile_definitions(test_cli_sanitize PRIVATE
  HXWWAN_PATH="$<TARGET_FILE:hxwwan>"
  HXINFO_PATH="$<TARGET_FILE:hxinfo>"
  HXTEST_SANITIZE_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/sanitize_fixture.json")
gtest_discover_tests(test_cli_sanitize DISCOVERY_TIMEOUT 60)
