# ModemManager over the system D-Bus (sd-bus of libsystemd).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_sources(hxplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modemmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modemmanager_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modemmanager_watch.cpp)
target_link_libraries(hxplatform PUBLIC PkgConfig::SYSTEMD)
