zelvar_test(test_cish SOURCES cish_test.cpp LIBS zelvar_lattice)
