# The simulation display: frame, panel, keys, settings file and component drawing.
target_sources(zelvar_simdisplay PRIVATE simdisplay.cpp drawcomponents.cpp paramgraphs.cpp)
