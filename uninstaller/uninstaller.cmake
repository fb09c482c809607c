# The uninstaller: its work as a small library (so tests can call it) and the program.
add_library(zelvar_uninstall STATIC uninstall.cpp)
target_link_libraries(zelvar_uninstall PUBLIC zelvar_core)

add_executable(uninstaller main.cpp)
target_link_libraries(uninstaller PRIVATE zelvar_uninstall)
install(TARGETS uninstaller RUNTIME DESTINATION . COMPONENT app)
