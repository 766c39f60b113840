# Registry tests: the fixture backend and handle table run in test_platform; the
# live backend runs under umockdev in its own program (registry_udev.cmake).
target_sources(test_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/registry_fixture_test.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/registry_udev.cmake OPTIONAL)
