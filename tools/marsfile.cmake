# MARS-form particle file of the decay-channel beam (generated at build time, about 2 MB).
target_sources(zelvar_tools PRIVATE marsfile.cpp)
add_executable(marsfile marsfile_main.cpp)
target_link_libraries(marsfile PRIVATE zelvar_tools)
zelvar_datafiles(marsfile)
