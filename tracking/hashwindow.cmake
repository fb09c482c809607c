# The window of a random stream: its mixes side by side, one build per instruction set.
target_sources(zelvar_tracking PRIVATE hashwindow.cpp)
