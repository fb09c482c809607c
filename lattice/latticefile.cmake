# Lattice files: statement splitting, the statement reader and element statements.
# Ranges resolve through the genome (genome.cpp).
target_sources(zelvar_lattice PRIVATE latticefile.cpp latticestatement.cpp latticeelement.cpp)
