# The project server against the client's own upload and download code on loopback.
zelvar_test(test_server SOURCES server_test.cpp store_test.cpp confirm_test.cpp campaign_test.cpp pgcluster.cpp ../net/loopserver.cpp
  LIBS zelvar_server zelvar_net zelvar_results zelvar_lattice zelvar_platform zelvar_core)
add_dependencies(test_server zelvar-server)
