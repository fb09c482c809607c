# Designs per hour: whole tracker runs of a shipped lattice per minute, one client
# against as many independent single-thread clients, idle and beside busy loops.
add_executable(bench_designs designs_bench.cpp)
target_link_libraries(bench_designs PRIVATE zelvar_tracking zelvar_results Threads::Threads)
target_compile_definitions(bench_designs PRIVATE ZELVAR_LATTICES="${CMAKE_SOURCE_DIR}/data/lattices"
                                                 ZELVAR_DATAFILES="${CMAKE_BINARY_DIR}/datafiles")
add_dependencies(bench_designs data_pionsource data_scattertables data_fieldmap data_marsfile)
