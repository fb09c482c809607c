# Cish: parsing and running a generated lattice-like text.
add_executable(bench_cish cish_bench.cpp)
target_link_libraries(bench_cish PRIVATE zelvar_lattice benchmark::benchmark)
