# What the client reads from server replies and downloads: the servers list, the
# lattice list, the signal text of an upload reply with the new-version notice, and
# the sample files it merges or converts. The net and results sources are compiled
# into the target so that the fuzzer sees their coverage; the harness brings its
# own messages (a fatal message ends the input, not the run).
add_executable(fuzz_netreplies netreplies_fuzz.cpp fuzzsupport.cpp
  ${CMAKE_SOURCE_DIR}/net/downloads.cpp
  ${CMAKE_SOURCE_DIR}/net/send.cpp
  ${CMAKE_SOURCE_DIR}/results/binary.cpp
  ${CMAKE_SOURCE_DIR}/results/resultsfile.cpp
  ${CMAKE_SOURCE_DIR}/results/result.cpp
  ${CMAKE_SOURCE_DIR}/results/genome.cpp)
target_compile_options(fuzz_netreplies PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_netreplies PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_netreplies PRIVATE zelvar_net zelvar_results zelvar_lattice zelvar_platform)
