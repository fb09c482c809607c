zelvar_test(test_genome SOURCES genome_test.cpp result_test.cpp LIBS zelvar_results)
