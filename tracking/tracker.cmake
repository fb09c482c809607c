# The tracker: proximity grid, integrator and crossing finder, time step, threads, score,
# and the lane kernel (one build per instruction set, chosen at run time).
target_sources(zelvar_tracking PRIVATE grid.cpp integrator.cpp step.cpp threads.cpp score.cpp lanes.cpp)
find_package(hwy REQUIRED CONFIG)
target_link_libraries(zelvar_tracking PUBLIC hwy::hwy)
# Every path of the tracker gives the same bits: no multiply-add contraction anywhere in it.
target_compile_options(zelvar_tracking PRIVATE -ffp-contract=off)
