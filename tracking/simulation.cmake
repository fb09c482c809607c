# The Simulation record, its defaults and the particle store.
target_sources(zelvar_tracking PRIVATE simulation.cpp store.cpp beamline.cpp)
