# The display settings file on any bytes.
zelvar_fuzz(displaydat
  SOURCES displaydat_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/display/simdisplay.cpp
          ${CMAKE_SOURCE_DIR}/display/camera.cpp
  LIBS zelvar_simdisplay)
