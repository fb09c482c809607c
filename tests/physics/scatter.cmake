# Muons through material slabs (the shipped tables; skipped when the tools did not run).
zelvar_test(test_physics_scatter SOURCES scatter_test.cpp LIBS zelvar_tracking zelvar_tools)
