# Genome making by TrialType.
target_sources(zelvar_results PRIVATE optimiser.cpp distribution.cpp)
