# bench_campaign: one campaign's servers on loopback: one on SQLite, one, two and
# four on one PostgreSQL database (a cluster of the run's own), 8 and 64 clients,
# the status page's latency meanwhile.
add_executable(bench_campaign campaign_bench.cpp ${CMAKE_SOURCE_DIR}/tests/server/pgcluster.cpp)
target_link_libraries(bench_campaign PRIVATE zelvar_server zelvar_net zelvar_results zelvar_lattice zelvar_platform
  zelvar_core Threads::Threads)
target_include_directories(bench_campaign PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(bench_campaign PRIVATE ZELVAR_SERVER_PROGRAM="$<TARGET_FILE:zelvar-server>"
  ZELVAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_campaign zelvar-server)
