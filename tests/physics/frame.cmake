zelvar_test(test_frame SOURCES frame_test.cpp LIBS zelvar_lattice)
