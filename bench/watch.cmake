# watch: a ModemManager property change to hxwwan watch's JSON line vs the bare
# sd-bus signal round trip, on a private bus with the mock daemon; idle CPU.
add_executable(bench_watch ${CMAKE_CURRENT_SOURCE_DIR}/watch_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/modemmanager_bus.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/line_program.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/program_runner.cpp)
target_link_libraries(bench_watch PRIVATE hxplatform)
add_dependencies(bench_watch hxwwan)
target_compile_definitions(bench_watch PRIVATE
  HXWWAN_PATH="$<TARGET_FILE:hxwwan>"
  HXWWAN_NO_MODEM_FIXTURE="${PROJECT_SOURCE_DIR}/examples/no-modem.json"
  HXTEST_MM_TEMPLATE="${PROJECT_SOURCE_DIR}/tests/support/modemmanager_template.py")
