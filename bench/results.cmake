# bench_results: loading, counting and pruning 200 000 results; genome making by LocalGrad.
add_executable(bench_results results_bench.cpp)
target_link_libraries(bench_results PRIVATE zelvar_results benchmark::benchmark)
