# Auto-save, restore and the final beam file of the client's runs.
target_sources(zelvar_client PRIVATE runsave.cpp)
target_link_libraries(zelvar_client PUBLIC zelvar_net zelvar_tracking zelvar_display)
