# What the client reads from server replies and downloads: the servers list, the
# lattice list, the signal text of an upload reply with the new-version notice, and
# the sample files it merges or converts. The harness brings its own messages (a
# fatal message ends the input, not the run).
zelvar_fuzz(netreplies
  SOURCES netreplies_fuzz.cpp fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/net/downloads.cpp
          ${CMAKE_SOURCE_DIR}/net/send.cpp
          ${CMAKE_SOURCE_DIR}/results/binary.cpp
          ${CMAKE_SOURCE_DIR}/results/resultsfile.cpp
          ${CMAKE_SOURCE_DIR}/results/result.cpp
          ${CMAKE_SOURCE_DIR}/lattice/genome.cpp
  LIBS zelvar_net zelvar_results zelvar_lattice zelvar_platform)
