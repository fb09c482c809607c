# Genomes, result records and the TrialType ratio table.
target_sources(zelvar_results PRIVATE genome.cpp result.cpp trialratios.cpp)
