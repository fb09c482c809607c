zelvar_test(test_crash SOURCES crash_test.cpp LIBS zelvar_results)
