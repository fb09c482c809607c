# The text results file reader on any bytes (held in memory), with the result-line
# fields, genome texts and signatures.
zelvar_fuzz(resultsfile
  SOURCES resultsfile_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/results/resultsfile.cpp
          ${CMAKE_SOURCE_DIR}/results/result.cpp
          ${CMAKE_SOURCE_DIR}/results/resultchecksum.cpp
          ${CMAKE_SOURCE_DIR}/lattice/genome.cpp
  LIBS zelvar_results)
