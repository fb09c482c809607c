zelvar_test(test_listing SOURCES listing_test.cpp LIBS zelvar_lattice)
