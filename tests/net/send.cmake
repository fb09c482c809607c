zelvar_test(test_send SOURCES loopserver.cpp send_test.cpp LIBS zelvar_net)
# The end-to-end cases run the client program.
add_dependencies(test_send zelvar)
# Sharing at the pace of the search: the client's side.
zelvar_test(test_share SOURCES loopserver.cpp share_test.cpp LIBS zelvar_net)
