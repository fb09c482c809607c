target_sources(zelvar_lattice PRIVATE units.cpp)
