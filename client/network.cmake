# The driver's side of the network client.
target_sources(zelvar_client PRIVATE network.cpp)
target_link_libraries(zelvar_client PUBLIC zelvar_net)
