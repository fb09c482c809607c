target_sources(zelvar_display PRIVATE format.cpp)
