# zelvar-server: the reference project server (libmicrohttpd, SQLite), built on the
# client's result, signature and lattice code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELVAR_MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(ZELVAR_SQLITE REQUIRED IMPORTED_TARGET sqlite3)

add_library(zelvar_server STATIC keyhash.cpp store.cpp latticecache.cpp checkupload.cpp confirm.cpp connections.cpp projectserver.cpp
  share.cpp)
target_link_libraries(zelvar_server PUBLIC zelvar_results zelvar_lattice zelvar_net zelvar_core
  PkgConfig::ZELVAR_MHD PkgConfig::ZELVAR_SQLITE Threads::Threads)

# The PostgreSQL store, for campaigns of several servers.
pkg_check_modules(ZELVAR_LIBPQ REQUIRED IMPORTED_TARGET libpq)
target_sources(zelvar_server PRIVATE pgstore.cpp)
target_link_libraries(zelvar_server PUBLIC PkgConfig::ZELVAR_LIBPQ)

add_executable(zelvar-server main.cpp)
target_link_libraries(zelvar-server PRIVATE zelvar_server)
install(TARGETS zelvar-server RUNTIME DESTINATION . COMPONENT app)
