# The ModemManager source against a private bus with the mock daemon.
add_executable(test_modemmanager ${CMAKE_CURRENT_LIST_DIR}/modemmanager_test.cpp)
target_link_libraries(test_modemmanager PRIVATE hxplatform hxtest_support GTest::gtest_main)
gtest_discover_tests(test_modemmanager DISCOVERY_TIMEOUT 60)
