# Component listings: lattice text, element listings and LaTeX tables (pdflatex run as a child).
target_sources(zelvar_lattice PRIVATE listing.cpp)
target_link_libraries(zelvar_lattice PUBLIC zelvar_platform)
