# The results viewer: its screens and data (zelvar_viewer) and the thin program.
add_library(zelvar_viewer STATIC
  data.cpp
  attributes.cpp
  parammap.cpp
  startup.cpp
  histogramscreen.cpp
  historyscreen.cpp
  scatterscreen.cpp
  mapscreen.cpp
  loadfile.cpp
)
target_link_libraries(zelvar_viewer PUBLIC zelvar_display zelvar_config zelvar_results zelvar_core)

add_executable(viewer main.cpp)
target_link_libraries(viewer PRIVATE zelvar_viewer)
install(TARGETS viewer RUNTIME DESTINATION . COMPONENT app)
