zelvar_test(test_zelvar SOURCES zelvar_test.cpp LABELS integration)
target_compile_definitions(test_zelvar PRIVATE ZELVAR_EXE="$<TARGET_FILE:zelvar>")
add_dependencies(test_zelvar zelvar)
target_compile_definitions(test_zelvar PRIVATE ZELVAR_LATTICES="${CMAKE_SOURCE_DIR}/data/lattices"
                                               ZELVAR_DATAFILES="${CMAKE_BINARY_DIR}/datafiles")
add_dependencies(test_zelvar data_pionsource data_fieldmap data_scattertables data_marsfile)
