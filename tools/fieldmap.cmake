# Bending-magnet field maps (four text planes, generated at build time).
target_sources(zelvar_tools PRIVATE fieldmap.cpp)
add_executable(fieldmap fieldmap_main.cpp)
target_link_libraries(fieldmap PRIVATE zelvar_tools)
zelvar_datafiles(fieldmap)
