zelvar_test(test_cell SOURCES cell_test.cpp LIBS zelvar_lattice)
