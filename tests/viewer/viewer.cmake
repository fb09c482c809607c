zelvar_test(test_viewer SOURCES data_test.cpp LIBS zelvar_viewer)
