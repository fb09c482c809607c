zelvar_test(test_scatter SOURCES scatter_test.cpp LIBS zelvar_tracking)
