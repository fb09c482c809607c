zelvar_test(test_send SOURCES loopserver.cpp send_test.cpp LIBS zelvar_net)
# The end-to-end cases run the client program.
add_dependencies(test_send zelvar)
