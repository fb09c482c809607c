# Scattering tables (five materials, muon and pion tables; generated at build time).
target_sources(zelvar_tools PRIVATE scattertables.cpp)
add_executable(scattertables scattertables_main.cpp)
target_link_libraries(scattertables PRIVATE zelvar_tools)
zelvar_datafiles(scattertables)
