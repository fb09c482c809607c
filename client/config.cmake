# The configuration file and the settings it gives; used by the client and the viewer.
add_library(zelvar_config STATIC config.cpp settings.cpp)
target_link_libraries(zelvar_config PUBLIC zelvar_core zelvar_results)
