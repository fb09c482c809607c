zelvar_test(test_config SOURCES config_test.cpp LIBS zelvar_config)
