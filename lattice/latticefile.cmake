# Lattice files: statement splitting, the statement reader and element statements.
# Ranges resolve through the genome of the results library.
target_sources(zelvar_lattice PRIVATE latticefile.cpp latticestatement.cpp latticeelement.cpp)
target_link_libraries(zelvar_lattice PUBLIC zelvar_results)
