# The rod source's particle file on any bytes.
zelvar_fuzz(rodsource
  SOURCES sources_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/tracking/components/rodsource.cpp
          ${CMAKE_SOURCE_DIR}/tracking/components/sourcefile.cpp
  LIBS zelvar_tracking
  DEFINES FUZZ_RODSOURCE)
