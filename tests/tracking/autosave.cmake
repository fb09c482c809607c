zelvar_test(test_autosave SOURCES autosave_test.cpp LIBS zelvar_tracking)
