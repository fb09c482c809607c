# The project server's handling of what anyone may send it: an upload (file name,
# version folder, the results file's bytes, text or binary) checked and stored, and
# the lattice names of the sample-file and lattice-file requests, then the status
# page over what was stored. The server, store, results and checksum sources are
# compiled into the target so that the fuzzer sees their coverage. A fatal message
# is a fault here (the server must refuse the request and keep running): it aborts.
add_executable(fuzz_server server_fuzz.cpp fuzzsupport.cpp
  ${CMAKE_SOURCE_DIR}/server/checkupload.cpp
  ${CMAKE_SOURCE_DIR}/server/projectserver.cpp
  ${CMAKE_SOURCE_DIR}/server/store.cpp
  ${CMAKE_SOURCE_DIR}/results/binary.cpp
  ${CMAKE_SOURCE_DIR}/results/resultsfile.cpp
  ${CMAKE_SOURCE_DIR}/results/result.cpp
  ${CMAKE_SOURCE_DIR}/results/genome.cpp
  ${CMAKE_SOURCE_DIR}/results/resultchecksum.cpp
  ${CMAKE_SOURCE_DIR}/lattice/checksum.cpp
  ${CMAKE_SOURCE_DIR}/lattice/latticelist.cpp)
target_compile_options(fuzz_server PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_server PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_server PRIVATE zelvar_server zelvar_results zelvar_lattice zelvar_net zelvar_platform)
