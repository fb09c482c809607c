zelvar_test(test_apertures SOURCES aperture_test.cpp blockage_test.cpp sources_test.cpp LIBS zelvar_tracking)
