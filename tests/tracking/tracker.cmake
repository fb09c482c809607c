zelvar_test(test_tracker SOURCES tracker_test.cpp LIBS zelvar_tracking)
zelvar_test(test_stepalloc SOURCES stepalloc_test.cpp LIBS zelvar_tracking)
