# zelvar_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [LOCK resource])
# Builds one GoogleTest executable and registers its tests with CTest.
# Tests run with the source tree's path in ZELVAR_SOURCE_DIR and the build
# tree's in ZELVAR_BINARY_DIR, so fixtures and built programs can be found.
# LOCK names a resource that no two tests use at once (ctest RESOURCE_LOCK), e.g.
# "xinput" for tests that send key presses and mouse moves to the X display.
function(zelvar_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZELVAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELVAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
