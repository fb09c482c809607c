zelvar_test(test_zelvar_config SOURCES config_test.cpp LABELS integration)
target_compile_definitions(test_zelvar_config PRIVATE ZELVAR_EXE="$<TARGET_FILE:zelvar>")
add_dependencies(test_zelvar_config zelvar)
