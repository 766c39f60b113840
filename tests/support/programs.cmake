# hx-modem-sim: the modem simulator as a program, for demos and command-line tests.
add_executable(hx-modem-sim ${CMAKE_CURRENT_SOURCE_DIR}/hx_modem_sim_main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/modem_sim.cpp)
target_link_libraries(hx-modem-sim PRIVATE Threads::Threads)
