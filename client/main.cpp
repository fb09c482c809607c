// zelvar: the volunteer-computing client.
#include "client/entry.h"
#include "client/switches.h"

#include <string>

int main(int argc, char** argv)
{
    std::string cmdline = buildcommandline(argc, argv);
    return zelvar_main(cmdline.c_str());
}
