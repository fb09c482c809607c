# The user-name file on any bytes. The harness brings its own messages (the exit
# path ends the input, not the run) and stands in for the window.
zelvar_fuzz(user
  SOURCES user_fuzz.cpp
          fuzzmessages.cpp
          ${CMAKE_SOURCE_DIR}/client/user.cpp
  LIBS zelvar_platform)
