# The tracker: particle-timesteps per second of the time step and of the bare RK4 loop.
add_executable(bench_tracker tracker_bench.cpp)
target_link_libraries(bench_tracker PRIVATE zelvar_tracking benchmark::benchmark)
