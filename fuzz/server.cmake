# The project server's handling of what anyone may send it: an upload (file name,
# version folder, the results file's bytes, text or binary) checked and stored, and
# the lattice names of the sample-file and lattice-file requests, then the status
# page over what was stored. A fatal message is a fault here (the server must
# refuse the request and keep running): the harness messages stay unarmed, so it aborts.
zelvar_fuzz(server
  SOURCES server_fuzz.cpp fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/server/checkupload.cpp
          ${CMAKE_SOURCE_DIR}/server/latticecache.cpp
          ${CMAKE_SOURCE_DIR}/server/connections.cpp
          ${CMAKE_SOURCE_DIR}/server/projectserver.cpp
          ${CMAKE_SOURCE_DIR}/server/store.cpp
          ${CMAKE_SOURCE_DIR}/results/binary.cpp
          ${CMAKE_SOURCE_DIR}/results/resultsfile.cpp
          ${CMAKE_SOURCE_DIR}/results/result.cpp
          ${CMAKE_SOURCE_DIR}/lattice/genome.cpp
          ${CMAKE_SOURCE_DIR}/results/resultchecksum.cpp
          ${CMAKE_SOURCE_DIR}/lattice/checksum.cpp
          ${CMAKE_SOURCE_DIR}/lattice/latticelist.cpp
  LIBS zelvar_server zelvar_results zelvar_lattice zelvar_net zelvar_platform)
