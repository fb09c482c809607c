zelvar_test(test_beamline SOURCES beamline_test.cpp LIBS zelvar_tracking)
