zelvar_test(test_units SOURCES units_test.cpp LIBS zelvar_lattice)
