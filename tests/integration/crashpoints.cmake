# The crash-point test: the client run under a preloaded library that kills it or
# makes the disk fail at the k-th file-changing call.
add_library(zelvar_faultshim MODULE faultshim.c)
target_compile_options(zelvar_faultshim PRIVATE -fno-sanitize=all)
target_link_options(zelvar_faultshim PRIVATE -fno-sanitize=all)
target_link_libraries(zelvar_faultshim PRIVATE ${CMAKE_DL_LIBS})
zelvar_test(test_crashpoints SOURCES crashpoints_test.cpp LABELS integration)
target_compile_definitions(test_crashpoints PRIVATE ZELVAR_EXE="$<TARGET_FILE:zelvar>"
                           FAULTSHIM="$<TARGET_FILE:zelvar_faultshim>")
add_dependencies(test_crashpoints zelvar zelvar_faultshim)
# The full sweep of every call in every mode: make soak (ZELVAR_SOAK=1).
zelvar_test(test_crashsweep SOURCES crashpoints_test.cpp LABELS soak)
target_compile_definitions(test_crashsweep PRIVATE ZELVAR_EXE="$<TARGET_FILE:zelvar>"
                           FAULTSHIM="$<TARGET_FILE:zelvar_faultshim>" CRASH_SWEEP=1)
add_dependencies(test_crashsweep zelvar zelvar_faultshim)
