# The text results file, its reader, pruning and the result signature.
target_sources(zelvar_results PRIVATE resultsfile.cpp resultchecksum.cpp)
target_link_libraries(zelvar_results PUBLIC zelvar_lattice)
