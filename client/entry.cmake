# zelvar: the client's entry, switches, run loop, the run it steps and its screen
# (zelvar_client), and the thin program around it.
add_library(zelvar_client STATIC
  switches.cpp
  runloop.cpp
  listings.cpp
  entry.cpp
  paramoverride.cpp
  run.cpp
  flight.cpp
  screen.cpp
)
target_link_libraries(zelvar_client PUBLIC zelvar_config zelvar_results zelvar_simdisplay zelvar_tracking zelvar_lattice zelvar_display zelvar_core)

add_executable(zelvar main.cpp)
target_link_libraries(zelvar PRIVATE zelvar_client)
install(TARGETS zelvar RUNTIME DESTINATION . COMPONENT app)
