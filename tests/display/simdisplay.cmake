# The simulation display and its camera: rules, texts, settings file, key table and
# component drawing with the null window back end; screenshots under a real display.
zelvar_test(test_simdisplay SOURCES camera_test.cpp simdisplay_test.cpp LIBS zelvar_simdisplay)
