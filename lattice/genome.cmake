# Genomes: the parameter set of one design, in its text and binary forms.
target_sources(zelvar_lattice PRIVATE genome.cpp)
