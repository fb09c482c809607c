# The auto-save reader on any bytes (tagged by the harness); the reader and the cell
# tree loader are compiled into the target so that the fuzzer sees their coverage.
add_executable(fuzz_autosave autosave_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/tracking/autosave.cpp
  ${CMAKE_SOURCE_DIR}/lattice/cell.cpp)
target_compile_options(fuzz_autosave PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_autosave PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_autosave PRIVATE zelvar_tracking)
