# The MARS source's particle file on any bytes (the harness of the rod source's).
zelvar_fuzz(marssource
  SOURCES sources_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/tracking/components/marssource.cpp
          ${CMAKE_SOURCE_DIR}/tracking/components/sourcefile.cpp
  LIBS zelvar_tracking
  DEFINES FUZZ_MARSSOURCE)
