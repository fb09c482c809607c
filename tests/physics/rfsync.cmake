zelvar_test(test_physics_rfsync SOURCES rfsync_test.cpp LIBS zelvar_tracking)
