# Modem preferences record.
add_executable(test_report_preferences preferences_test.cpp)
target_link_libraries(test_report_preferences PRIVATE hxwwan_core GTest::gtest_main ${CMAKE_DL_LIBS})
if(TARGET hxwwan_plugin)  # the exported names, looked up in the built plug-in
  target_compile_definitions(test_report_preferences PRIVATE HXWWAN_PLUGIN_MODULE="$<TARGET_FILE:hxwwan_plugin>")
  add_dependencies(test_report_preferences hxwwan_plugin)
endif()
gtest_discover_tests(test_report_preferences DISCOVERY_TIMEOUT 60)
