# A solenoid channel tracked with the nearby lists refreshed every step and at the default interval.
zelvar_test(test_physics_refresh SOURCES refresh_test.cpp LIBS zelvar_tracking)
