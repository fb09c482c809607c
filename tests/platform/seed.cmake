zelvar_test(test_seed SOURCES seed_test.cpp LIBS zelvar_platform)
