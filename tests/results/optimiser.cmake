zelvar_test(test_optimiser SOURCES optimiser_test.cpp distribution_test.cpp LIBS zelvar_results)
