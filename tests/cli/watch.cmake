# hxwwan watch end to end: the mock ModemManager on a private bus, and umockdev.
add_executable(test_cli_watch ${CMAKE_CURRENT_LIST_DIR}/watch_cli_test.cpp)
target_link_libraries(test_cli_watch PRIVATE hxtest_support GTest::gtest_main nlohmann_json::nlohmann_json)
add_dependencies(test_cli_watch hxwwan)
target_compile_definitions(test_cli_watch PRIVATE
  HXWWAN_PATH="$<TARGET_FILE:hxwwan>"
  HXTEST_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
gtest_discover_tests(test_cli_watch DISCOVERY_TIMEOUT 60)
