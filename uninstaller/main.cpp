// The uninstaller program: removes the installed copy of the client.
#include "platform/process.h"
#include "uninstaller/uninstall.h"

#include <string>

int main(int, char** argv)
{
    std::string own = platform_ownexecutable();
    if (own.empty())
        own = argv[0] ? argv[0] : "";
    UninstallOutcome r = douninstall(own.c_str(), UNINSTALL_APPNAME, UNINSTALL_STARTUPITEMS);
    return r == UNINSTALL_COPYSTARTED || r == UNINSTALL_DONE ? 0 : 1;
}
