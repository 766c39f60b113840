# Following ModemManager's signals on a run loop, against the mock daemon.
add_executable(test_modemmanager_watch ${CMAKE_CURRENT_LIST_DIR}/modemmanager_watch_test.cpp)
target_link_libraries(test_modemmanager_watch PRIVATE hxplatform hxtest_support GTest::gtest_main)
gtest_discover_tests(test_modemmanager_watch DISCOVERY_TIMEOUT 60)
