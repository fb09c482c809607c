// zelvar-server: the reference project server.
#include "server/projectserver.h"

int main(int argc, char** argv)
{
    ServerOptions o;
    int status = serveroptions(argc, argv, &o);
    if (status >= 0)
        return status;
    return runserver(o);
}
