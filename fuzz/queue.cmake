# The recheck queue file on any bytes: taking its head and recording the run.
zelvar_fuzz(queue
  SOURCES queue_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/results/queue.cpp
          ${CMAKE_SOURCE_DIR}/results/resultsfile.cpp
          ${CMAKE_SOURCE_DIR}/results/result.cpp
          ${CMAKE_SOURCE_DIR}/lattice/genome.cpp
  LIBS zelvar_results)
