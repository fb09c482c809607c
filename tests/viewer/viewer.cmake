zelvar_test(test_viewer SOURCES data_test.cpp attributes_test.cpp layout_test.cpp LIBS zelvar_viewer)
add_dependencies(test_viewer fonts)
# Runs the viewer program under the X display that make test provides, driven by xdotool.
find_package(X11 REQUIRED)
zelvar_test(test_viewer_x SOURCES viewer_x_test.cpp xgrab.cpp LIBS zelvar_core X11::X11 LABELS integration LOCK xinput)
target_compile_definitions(test_viewer_x PRIVATE VIEWER_EXE="$<TARGET_FILE:viewer>")
add_dependencies(test_viewer_x viewer fonts)
