# The simulation display and its camera: rules, texts, settings file, key table and
# component drawing with the null window back end; screenshots under a real display.
zelvar_test(test_simdisplay SOURCES camera_test.cpp simdisplay_test.cpp simdisplay_layout_test.cpp LIBS zelvar_simdisplay)
add_dependencies(test_simdisplay fonts)
# The display's frames in a real window (skips without one); its windows take the
# keyboard focus, so it never runs beside the tests that type keys.
zelvar_test(test_simdisplay_gl SOURCES simdisplay_gl_test.cpp LIBS zelvar_simdisplay LOCK xinput)
add_dependencies(test_simdisplay_gl fonts)
# The client under X with real key presses (xdotool); skips without a display or xdotool.
find_package(PNG REQUIRED)
zelvar_test(test_simdisplay_keys SOURCES simdisplay_keys_test.cpp LIBS zelvar_core PNG::PNG LOCK xinput)
add_dependencies(test_simdisplay_keys zelvar fonts)
