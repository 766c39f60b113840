# Device registry: the handle front and its two backends (fixture file, libudev).
target_sources(hxplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_udev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udev_monitor.cpp)
target_link_libraries(hxplatform PUBLIC PkgConfig::UDEV)
