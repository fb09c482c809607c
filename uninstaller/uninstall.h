// Removing an installed copy of the client: stop every program running from the
// installation folder, delete that folder, the start-menu folder and the start-up
// entries, and report. A program should not delete the folder it runs from while
// it works on it, so the first run copies itself into the temporary folder and
// starts the copy, which does the work.
//
// Safety: a folder is only ever removed when it holds the installation marker that
// the installer writes (INSTALL_MARKER, first line INSTALL_MARKER_TEXT); without it
// nothing at all is stopped or removed.
#pragma once

// The application name: the installation folder under the program-files folder and
// the start-menu folder have this name.
#define UNINSTALL_APPNAME "Zelvar"
// Start-up items, comma-separated name=target=icon entries; only the name is used.
#define UNINSTALL_STARTUPITEMS "Zelvar (background)=zelvar_background.exe=zelvar.ico"
// The marker file of an installation and the text its first line holds.
#define INSTALL_MARKER ".zelvar-installation"
#define INSTALL_MARKER_TEXT "Zelvar installation"

// What douninstall did.
enum UninstallOutcome {
    UNINSTALL_COPYSTARTED = 0, // first run: the copy in the temporary folder was started
    UNINSTALL_DONE = 1,        // the installation and its menu and start-up entries are gone
    UNINSTALL_INCOMPLETE = 2,  // something could not be removed (the message says what)
    UNINSTALL_NOTINSTALLED = 3, // no marker in the installation folder: nothing touched
    UNINSTALL_COPYFAILED = 4,  // first run: the copy could not be made or started
};

// Where uninstall_tell's message went besides standard error.
enum UninstallTold {
    TOLD_TERMINAL = 0,     // standard input or error is a terminal: the user reads it there
    TOLD_NOTIFICATION = 1, // a desktop notification (notify-send)
    TOLD_WINDOW = 2,       // a message window (xmessage)
    TOLD_STDERR = 3,       // neither could be shown: standard error only (the session's log)
};
// Shows caption and text on standard error and, when the uninstaller has no
// terminal (started from the menu), to the user on the desktop.
UninstallTold uninstall_tell(const char* caption, const char* text, bool failure);

// The whole uninstaller: ownpath is the running executable, appname and startupitems
// as above. Shows its outcome with uninstall_tell.
UninstallOutcome douninstall(const char* ownpath, const char* appname, const char* startupitems);

// True when path starts with the text of folder, comparing A-Z without regard to case,
// character by character until folder's text ends (an empty folder holds every path).
bool startswithfolder(const char* path, const char* folder);
// True when the folder holds a regular file INSTALL_MARKER whose first line is INSTALL_MARKER_TEXT.
bool hasinstallmarker(const char* folder);

// Ends every running process of this user whose executable is exactly that file.
void killtaskbypath(const char* path);
// killtasksindir_file for every file of the folder, then itself for every subfolder
// (symbolic links to folders are not entered).
void killtasksindir(const char* folder);
// killtaskbypath when the path is a regular executable file (not a symbolic link).
void killtasksindir_file(const char* path);
