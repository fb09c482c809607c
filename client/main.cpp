// zelvar: the volunteer-computing client.
#include "client/entry.h"
#include "client/switches.h"
#include "platform/system.h"

#include <string>

// Joins the arguments into one command line; only a cycle that ends normally returns here.
int main(int argc, char** argv)
{
    std::string cmdline = buildcommandline(argc, argv);
    int status = zelvar_main(cmdline.c_str());
    platform_endline();
    return status;
}
