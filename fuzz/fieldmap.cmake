# The bending-magnet field-map plane file on any bytes.
zelvar_fuzz(fieldmap
  SOURCES fieldmap_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/tracking/components/bmagnet.cpp
  LIBS zelvar_tracking)
