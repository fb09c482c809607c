zelvar_test(test_tracker SOURCES tracker_test.cpp LIBS zelvar_tracking)
