zelvar_test(test_optimiser SOURCES optimiser_test.cpp LIBS zelvar_results)
