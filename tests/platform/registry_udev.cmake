# The live registry under umockdev: a program of its own, since every test runs
# with umockdev's preload library (which fakes /sys, /dev and udev events).
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
add_executable(test_registry_udev ${CMAKE_CURRENT_LIST_DIR}/registry_udev_test.cpp)
target_link_libraries(test_registry_udev PRIVATE hxplatform PkgConfig::UMOCKDEV PkgConfig::UDEV GTest::gtest_main)
target_compile_definitions(test_registry_udev PRIVATE
  HXTEST_REGISTRY_DEVICES="${CMAKE_CURRENT_LIST_DIR}/registry_devices")
# gcc's ASan insists on being first in the library list; the preload comes first.
gtest_discover_tests(test_registry_udev DISCOVERY_TIMEOUT 60
  PROPERTIES
    ENVIRONMENT "LD_PRELOAD=libumockdev-preload.so.0"
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
