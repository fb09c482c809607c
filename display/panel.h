// Graphics-mode messages: the 20-line message panel in the window, the warning
// prompt read from typed keys, and the user-name entry in the window.
#pragma once
#include <string>

// Makes printmessage draw into the panel while a window is open: from the next
// opening on, and at once when a window is open now. Programs call it before
// opening their window; a second call changes nothing.
void panel_attach();
// Draws the panel of the given slots (oldest first, entries may be null) and
// presents the frame.
void drawmessagepanel(char* const* slots, int count);
// The drawing part of it, into the back buffer without presenting.
void paintmessagepanel(char* const* slots, int count);
// The user-name entry in the window: returns the name typed up to Enter (possibly
// empty). A quit or the Escape key ends the process with status 1.
std::string askusernamewindow();
