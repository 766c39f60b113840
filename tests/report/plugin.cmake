# The reporter, the worker's cleaning and USB module discovery, on fixture
# registries and fake driver-status tools; the bundle's resources must be built.
add_executable(test_report_plugin
  ${CMAKE_CURRENT_LIST_DIR}/hxwwan_plugin_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_discovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reporter_test.cpp)
target_link_libraries(test_report_plugin PRIVATE hxwwan_core hxtest_support GTest::gtest_main)
add_dependencies(test_report_plugin hxwwan_resources)
gtest_discover_tests(test_report_plugin DISCOVERY_TIMEOUT 60)
