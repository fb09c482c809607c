# Per-step cost against the number of components: solenoid channels of 10 to 1,000 solenoids.
add_executable(bench_components components_bench.cpp)
target_link_libraries(bench_components PRIVATE zelvar_tracking benchmark::benchmark)
