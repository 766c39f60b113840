# reader: throughput of the data handler's reader thread vs a bare read loop.
add_executable(bench_reader ${CMAKE_CURRENT_SOURCE_DIR}/reader_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/modem_sim.cpp)
target_link_libraries(bench_reader PRIVATE hxwwan_core)
