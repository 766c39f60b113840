# Run loop and subprocesses of libhxplatform.
target_sources(hxplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/run_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subprocess.cpp)
