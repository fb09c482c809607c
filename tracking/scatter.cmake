# Scattering tables and the advance through material; RF phase synchronisation.
target_sources(zelvar_tracking PRIVATE scatter.cpp rfsync.cpp)
