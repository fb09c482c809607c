# The recheck queue, quarantine and the recording of runs.
target_sources(zelvar_results PRIVATE queue.cpp)
