# The scattering tables (index text and event files) on any bytes, and a table
# that loads used in the advance through material.
zelvar_fuzz(scattertable
  SOURCES scattertable_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/tracking/scatter.cpp
  LIBS zelvar_tracking)
