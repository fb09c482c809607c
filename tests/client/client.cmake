zelvar_test(test_client SOURCES switches_test.cpp runloop_test.cpp listings_test.cpp runcontrol_test.cpp screen_test.cpp
  LIBS zelvar_client)
