# The binary results reader on any bytes.
add_executable(fuzz_resultbinary resultbinary_fuzz.cpp ${CMAKE_SOURCE_DIR}/results/binary.cpp)
target_compile_options(fuzz_resultbinary PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_resultbinary PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_resultbinary PRIVATE zelvar_results)
