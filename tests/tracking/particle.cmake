zelvar_test(test_particles SOURCES species_test.cpp hashrand_test.cpp decay_test.cpp LIBS zelvar_tracking)
