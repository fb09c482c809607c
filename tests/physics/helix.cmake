zelvar_test(test_physics_helix SOURCES helix_test.cpp LIBS zelvar_tracking)
