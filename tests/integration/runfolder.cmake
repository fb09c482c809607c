zelvar_test(test_runfolder SOURCES runfolder_test.cpp LIBS zelvar_platform LABELS integration)
