# Pion source files of the target rod (generated at build time, about 5 MB).
target_sources(zelvar_tools PRIVATE pionsource.cpp)
add_executable(pionsource pionsource_main.cpp)
target_link_libraries(pionsource PRIVATE zelvar_tools)
zelvar_datafiles(pionsource)
