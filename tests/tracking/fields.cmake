zelvar_test(test_fields SOURCES solenoid_test.cpp bmagnet_test.cpp LIBS zelvar_tracking)
