// Graphics-mode messages: the 20-line message panel in the window, the warning
// prompt read from typed keys, and the user-name entry in the window.
#pragma once
#include <string>

// Makes printmessage draw into the window (done when the window opens).
void panel_register();
void panel_unregister();
// Draws the panel of the given slots (oldest first, entries may be null) and
// presents the frame.
void drawmessagepanel(char* const* slots, int count);
// The drawing part of it, into the back buffer without presenting.
void paintmessagepanel(char* const* slots, int count);
// The user-name entry in the window: returns the name typed up to Enter (possibly
// empty). A quit or the Escape key ends the process with status 1.
std::string askusernamewindow();
