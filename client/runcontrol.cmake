# User name, lattice choice and per-thread file merging.
target_sources(zelvar_client PRIVATE user.cpp latticechoice.cpp)
