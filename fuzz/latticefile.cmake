# Lattice_read on any text. The lattice, Cish, unit, cell and genome sources and the
# core helpers are compiled into the target so that the fuzzer sees their coverage;
# the harness brings its own messages (a fatal message ends the input, not the run).
add_executable(fuzz_latticefile latticefile_fuzz.cpp fuzzmessages.cpp
  ${CMAKE_SOURCE_DIR}/lattice/latticefile.cpp
  ${CMAKE_SOURCE_DIR}/lattice/latticestatement.cpp
  ${CMAKE_SOURCE_DIR}/lattice/latticeelement.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cish.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cish_parse.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cish_eval.cpp
  ${CMAKE_SOURCE_DIR}/lattice/units.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cell.cpp
  ${CMAKE_SOURCE_DIR}/lattice/genome.cpp
  ${CMAKE_SOURCE_DIR}/core/strings.cpp
  ${CMAKE_SOURCE_DIR}/core/array.cpp
  ${CMAKE_SOURCE_DIR}/core/numbers.cpp
  ${CMAKE_SOURCE_DIR}/core/files.cpp)
target_compile_options(fuzz_latticefile PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_latticefile PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_latticefile PRIVATE zelvar_platform)
