zelvar_test(test_physics_fields SOURCES solenoid_field_test.cpp bmagnet_map_test.cpp rf_gap_test.cpp LIBS zelvar_tracking)
# The shipped maps, read through the component (skipped when the tools did not run).
zelvar_test(test_physics_bmagnet_shipped SOURCES bmagnet_shipped_test.cpp LIBS zelvar_tracking zelvar_tools)
