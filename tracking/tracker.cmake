# The tracker: proximity grid, integrator and crossing finder, time step, threads and score.
target_sources(zelvar_tracking PRIVATE grid.cpp integrator.cpp step.cpp threads.cpp score.cpp)
