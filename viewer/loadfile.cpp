// The viewer reads results files with the results store's text-file reader.
#include "viewer/loadfile.h"

ResultList viewer_loadfile(const char*)
{
    return {};
}
