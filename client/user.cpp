// The volunteer's user name.
#include "client/user.h"

#include "core/messages.h"
#include "display/panel.h"
#include "display/window.h"
#include "platform/files.h"
#include "platform/system.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// Loads the volunteer's name into the global username by alternating between reading "user.txt"
// and asking until the file holds a usable name. The asking step returns nothing: it writes the
// file, which is then read again, so a typed name passes the same trimming and character check as
// one written by hand.
std::string username;

namespace {

const char BADCHARS[] = "/\\:?*<>|";

// The first line of "user.txt" (at most 999 characters) without trailing white space;
// false when the file cannot be opened.
bool readuserfile(std::string* name)
{
    FILE* f = fopen("user.txt", "r");
    if (!f)
        return false;
    char line[1000];
    // An empty file leaves the buffer unset, so it is made an empty string here.
    if (!fgets(line, sizeof line, f))
        line[0] = 0;
    fclose(f);
    size_t n = strcspn(line, "\r\n");
    // Drops trailing blanks and control characters: "ann \t" becomes "ann". The cast keeps UTF-8
    // bytes, which would be negative as signed chars and be trimmed too.
    while (n > 0 && (unsigned char)line[n - 1] <= 32)
        n--;
    name->assign(line, n);
    return true;
}

} // namespace

void askusername()
{
    if (displaymode == 2) {
        platform_messagebox("Zelvar Error: No username specified",
                            "Please create a file called 'user.txt' in your Zelvar directory and write your "
                            "desired project username in it.");
        zelvar_exit(0);
    }
    if (displaymode == 0 && windowopen()) {
        // An empty name is written too, and asked for again.
        std::string name = askusernamewindow();
        if (!platform_replacefile("user.txt", name.data(), name.size()))
            printmessage("[WARNING] Could not write 'user.txt'");
        return;
    }
    const char* intro = "This will identify your results in the Zelvar statistics.\nEnter nothing to cancel.";
    if (isatty(1)) {
        std::string bold = std::string("\033[1m") + intro + "\033[0m";
        printmessage(bold.c_str());
    } else {
        printmessage(intro);
    }
    printmessage("Username: ");
    fflush(stdout);
    char line[200];
    if (!fgets(line, sizeof line, stdin))
        line[0] = 0;
    line[strcspn(line, "\r\n")] = 0;
    // End of input counts as an empty line, so a closed standard input ends the process instead of
    // making readusername ask forever. A line of spaces passes here, but is trimmed to nothing on
    // reading and asked for again.
    if (!line[0])
        zelvar_exit(0);
    if (!platform_replacefile("user.txt", line, strlen(line)))
        printmessage("[WARNING] Could not write 'user.txt'");
}

void readusername()
{
    std::string name;
    for (;;) {
        if (readuserfile(&name)) {
            size_t bad = name.find_first_of(BADCHARS);
            if (bad != std::string::npos) {
                // The first offending character in the order of the list.
                char c = 0;
                // For "a?b/c" this reports '/', which stands before '?' in the list.
                for (const char* p = BADCHARS; *p && !c; p++)
                    if (name.find(*p) != std::string::npos)
                        c = *p;
                fatalf("Bad character '%c' found in username '%s'", c, name.c_str());
            }
            if (!name.empty())
                break;
        }
        askusername();
    }
    username = name;
    printmessagef("Hello, %s", username.c_str());
}

void dropusername()
{
    username.clear();
}
