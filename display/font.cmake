target_sources(zelvar_display PRIVATE font.cpp textlayout.cpp)
