# The binary results file.
target_sources(zelvar_results PRIVATE binary.cpp)
