# Lattice checksums, their caches, and the list of lattice files.
target_sources(zelvar_lattice PRIVATE checksum.cpp latticelist.cpp)
target_link_libraries(zelvar_lattice PUBLIC zelvar_platform)
