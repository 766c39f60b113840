# report: per-module cost of the report flow vs one raw spawn of the driver-status tool.
add_executable(bench_report ${CMAKE_CURRENT_SOURCE_DIR}/report_bench.cpp)
target_link_libraries(bench_report PRIVATE hxwwan_core benchmark::benchmark)
add_dependencies(bench_report hxwwan_resources)
if(TARGET hx-driverstat)
  add_dependencies(bench_report hx-driverstat)
  target_compile_definitions(bench_report PRIVATE HXBENCH_DRIVERSTAT="$<TARGET_FILE:hx-driverstat>")
endif()
