# HTTP client, proxy setting and sockets.
target_sources(zelvar_net PRIVATE http.cpp)
