# The client's HTTP response handling on any bytes: the GET reader fed in pieces
# (status test, header scan, limits, chunked decoding), the POST response parse
# over rounds of receiving ("100" responses passed over), and the URL split. The
# HTTP sources are compiled into the target so that the fuzzer sees their coverage.
add_executable(fuzz_httpresponse httpresponse_fuzz.cpp ${CMAKE_SOURCE_DIR}/net/http.cpp)
target_compile_options(fuzz_httpresponse PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_httpresponse PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_httpresponse PRIVATE zelvar_core)
