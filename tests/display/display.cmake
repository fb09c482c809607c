zelvar_test(test_display
  SOURCES format_test.cpp font_test.cpp window_test.cpp
  LIBS zelvar_display)
add_dependencies(test_display fonts)
# Opens real windows: runs under the X display that make test provides. A new window
# takes the keyboard focus, so these never run beside the tests that type keys.
zelvar_test(test_display_gl SOURCES gl_test.cpp LIBS zelvar_display LOCK xinput)
add_dependencies(test_display_gl fonts)
