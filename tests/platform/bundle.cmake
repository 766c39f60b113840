# Bundle resources, string tables and the driver-bundle lookup.
add_executable(test_bundle ${CMAKE_CURRENT_LIST_DIR}/bundle_test.cpp)
target_link_libraries(test_bundle PRIVATE hxplatform hxtest_support GTest::gtest_main)
gtest_discover_tests(test_bundle DISCOVERY_TIMEOUT 60)
