# zelvar-server: the reference project server (cpp-httplib; SQLite or PostgreSQL
# through libpq), built on the client's result, signature and lattice code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELVAR_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(ZELVAR_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ZELVAR_LIBPQ REQUIRED IMPORTED_TARGET libpq)

add_library(zelvar_server STATIC keyhash.cpp store.cpp pgstore.cpp latticecache.cpp checkupload.cpp intake.cpp projectserver.cpp)
target_link_libraries(zelvar_server PUBLIC zelvar_results zelvar_lattice zelvar_net zelvar_core
  PkgConfig::ZELVAR_HTTPLIB PkgConfig::ZELVAR_SQLITE PkgConfig::ZELVAR_LIBPQ Threads::Threads)

add_executable(zelvar-server main.cpp)
target_link_libraries(zelvar-server PRIVATE zelvar_server)
install(TARGETS zelvar-server RUNTIME DESTINATION . COMPONENT app)
