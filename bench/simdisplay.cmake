# The simulation display: frames per second with a beam of 20,000 particles in a
# solenoid channel, standard and stereo view, in a real window (run under X or Xvfb).
add_executable(bench_simdisplay simdisplay_bench.cpp)
target_link_libraries(bench_simdisplay PRIVATE zelvar_simdisplay benchmark::benchmark)
target_compile_definitions(bench_simdisplay PRIVATE ZELVAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_simdisplay fonts)
