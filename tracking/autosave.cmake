# Beam files and the auto-save of a running simulation (its file holds the genome and the recheck queue).
target_sources(zelvar_tracking PRIVATE autosave.cpp)
target_link_libraries(zelvar_tracking PUBLIC zelvar_results)
