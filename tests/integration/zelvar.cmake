zelvar_test(test_zelvar SOURCES zelvar_test.cpp LABELS integration)
target_compile_definitions(test_zelvar PRIVATE ZELVAR_EXE="$<TARGET_FILE:zelvar>")
add_dependencies(test_zelvar zelvar)
