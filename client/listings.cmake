# The listing switches write the machine through the lattice library's listings.
target_link_libraries(zelvar_client PUBLIC zelvar_lattice)
