zelvar_test(test_vec SOURCES vec_test.cpp LIBS zelvar_lattice)
