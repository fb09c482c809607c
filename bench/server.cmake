# bench_server: zelvar-server on loopback (100 clients at once; 8 clients back to back against
# a same-run reference) and its upload checks in process on 1 and 8 threads.
add_executable(bench_server server_bench.cpp)
target_link_libraries(bench_server PRIVATE zelvar_server zelvar_net zelvar_results zelvar_lattice zelvar_platform zelvar_core
  benchmark::benchmark Threads::Threads)
target_compile_definitions(bench_server PRIVATE ZELVAR_SERVER_PROGRAM="$<TARGET_FILE:zelvar-server>"
  ZELVAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_server zelvar-server)
