// viewer: the results viewer. It takes no arguments and works in its own folder.
#include "viewer/startup.h"

#include "viewer/loadfile.h"
#include "platform/system.h"

int main()
{
    int status = viewer_main(viewer_loadfile);
    platform_endline();
    return status;
}
