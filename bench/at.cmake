# at: the AT round trip through the whole stack vs a single-thread poll loop and a
# bare reader-thread hand-over. assembly: completing a long answer, 1 MiB vs 64 KiB.
add_executable(bench_at ${CMAKE_CURRENT_SOURCE_DIR}/at_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/modem_sim.cpp)
target_link_libraries(bench_at PRIVATE hxwwan_core)
add_executable(bench_assembly ${CMAKE_CURRENT_SOURCE_DIR}/assembly_bench.cpp)
target_link_libraries(bench_assembly PRIVATE hxwwan_core)
