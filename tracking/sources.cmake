# Shared pieces of the aperture, blockage and source components: particle-file
# reading (data-file names: lattice/checksum.h).
target_sources(zelvar_tracking PRIVATE
  components/sourcefile.cpp
)
