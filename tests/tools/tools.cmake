zelvar_test(test_tools SOURCES fieldmap_test.cpp pionsource_test.cpp marsfile_test.cpp scattertables_test.cpp
  LIBS zelvar_tools)
