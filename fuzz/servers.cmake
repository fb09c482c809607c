# The upload servers list on any bytes.
zelvar_fuzz(servers
  SOURCES servers_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/net/downloads.cpp
          ${CMAKE_SOURCE_DIR}/core/strings.cpp
  LIBS zelvar_net)
