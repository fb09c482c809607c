zelvar_test(test_queue SOURCES queue_test.cpp LIBS zelvar_results)
