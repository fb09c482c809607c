# The shipped pion-capture lattice: particle-timesteps per second of its time step.
add_executable(bench_capture capture_bench.cpp)
target_link_libraries(bench_capture PRIVATE zelvar_tracking zelvar_results benchmark::benchmark)
target_compile_definitions(bench_capture PRIVATE ZELVAR_LATTICES="${CMAKE_SOURCE_DIR}/data/lattices"
                                                 ZELVAR_DATAFILES="${CMAKE_BINARY_DIR}/datafiles")
add_dependencies(bench_capture data_pionsource)
