zelvar_test(test_components SOURCES componenttype_test.cpp store_test.cpp particlecell_test.cpp LIBS zelvar_tracking)
