target_sources(zelvar_lattice PRIVATE cell.cpp)
