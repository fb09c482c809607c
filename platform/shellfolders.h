// The desktop's per-user folders: where a user's programs are installed, the
// start menu and the start-up items. Every folder is absolute; a relative value
// of XDG_DATA_HOME or XDG_CONFIG_HOME is ignored as the desktop rules ask.
#pragma once
#include <string>

// $XDG_DATA_HOME, else $HOME/.local/share; "" when neither names an absolute folder.
std::string platform_programfilesfolder();
// The start menu: the program-files folder + "/applications" (desktop entries).
std::string platform_startmenufolder();
// Start-up items: $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; "" when unknown.
std::string platform_startupfolder();

// The absolute path with every symbolic link resolved; "" when it does not exist.
std::string platform_canonicalpath(const char* path);
