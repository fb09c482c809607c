# Cish_run on any text, in code mode and in the lattice reading mode. The Cish sources
# are compiled into the target so that the fuzzer sees their coverage.
add_executable(fuzz_cish cish_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cish.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cish_parse.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cish_eval.cpp)
target_compile_options(fuzz_cish PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_cish PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_cish PRIVATE zelvar_platform)
