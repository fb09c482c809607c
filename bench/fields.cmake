# Field components: the solenoid's and the bending magnet's fieldat per call.
add_executable(bench_fields fields_bench.cpp)
target_link_libraries(bench_fields PRIVATE zelvar_tracking benchmark::benchmark)
