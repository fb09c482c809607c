# The advance through scattering material: ns per advance on the shipped tables.
add_executable(bench_scatter scatter_bench.cpp)
target_link_libraries(bench_scatter PRIVATE zelvar_tracking benchmark::benchmark)
target_compile_definitions(bench_scatter PRIVATE ZELVAR_BUILDDIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_scatter data_scattertables)
