# Shared pieces of the aperture, blockage and source components: data-file names
# and particle-file reading.
target_sources(zelvar_tracking PRIVATE
  datafile.cpp
  components/sourcefile.cpp
)
