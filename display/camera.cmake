# The client's simulation display (zelvar_simdisplay): the view camera with its
# stereo drawing here, the display itself in simdisplay.cmake. A library of its own,
# so that the results viewer links the window layer without the tracker.
add_library(zelvar_simdisplay STATIC camera.cpp)
target_link_libraries(zelvar_simdisplay PUBLIC zelvar_display zelvar_tracking zelvar_lattice)
