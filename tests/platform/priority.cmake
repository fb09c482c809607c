zelvar_test(test_priority SOURCES priority_test.cpp LIBS zelvar_platform)
