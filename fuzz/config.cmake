# The configuration file on any bytes: reading, completing, parsing into the
# settings and writing back.
zelvar_fuzz(config
  SOURCES config_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/client/config.cpp
          ${CMAKE_SOURCE_DIR}/client/settings.cpp
          ${CMAKE_SOURCE_DIR}/lattice/genome.cpp
  LIBS zelvar_config)
