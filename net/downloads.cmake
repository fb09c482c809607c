# Downloads with a time limit, servers list, lattice and sample-file refresh, signal text.
target_sources(zelvar_net PRIVATE downloads.cpp)
