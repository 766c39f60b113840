# Command runners of the plug-in.
target_sources(hxwwan_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/task_runner_wwan.cpp)
