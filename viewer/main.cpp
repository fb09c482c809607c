// viewer: the results viewer. It takes no arguments and works in its own folder.
#include "viewer/startup.h"

#include "viewer/loadfile.h"

int main()
{
    return viewer_main(viewer_loadfile);
}
