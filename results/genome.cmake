# Result records and the TrialType ratio table.
target_sources(zelvar_results PRIVATE result.cpp trialratios.cpp)
