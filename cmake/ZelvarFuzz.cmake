# zelvar_fuzz(NAME SOURCES a.cpp b.cpp LIBS lib1 [DEFINES D1])
# Builds the libFuzzer program fuzz_<NAME> (clang) with AddressSanitizer and
# UndefinedBehaviorSanitizer; undefined behaviour ends the run as a crash does.
# The sources of the code under test belong in SOURCES, so that the fuzzer sees
# their coverage; the libraries supply the rest.
function(zelvar_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  if(F_DEFINES)
    target_compile_definitions(fuzz_${name} PRIVATE ${F_DEFINES})
  endif()
endfunction()
