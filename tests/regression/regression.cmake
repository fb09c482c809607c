# Stored runs of small lattices (one folder per case, see README.md). The case
# folders are globbed at configure time so that a new folder rebuilds the test and
# its cases are listed again.
file(GLOB _regression_lattices CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/lattice.txt)
set(_regression_cases "")
foreach(_l ${_regression_lattices})
  get_filename_component(_dir ${_l} DIRECTORY)
  get_filename_component(_case ${_dir} NAME)
  list(APPEND _regression_cases ${_case})
endforeach()
list(SORT _regression_cases)
string(JOIN "," _regression_cases ${_regression_cases})
zelvar_test(test_regression SOURCES regression_test.cpp LABELS regression)
target_compile_definitions(test_regression PRIVATE ZELVAR_EXE="$<TARGET_FILE:zelvar>"
                           ZELVAR_DATAFILES="${CMAKE_BINARY_DIR}/datafiles"
                           ZELVAR_REGRESSION_CASES="${_regression_cases}")
add_dependencies(test_regression zelvar data_pionsource data_fieldmap data_scattertables data_marsfile)
