/*
 * Turns a file name from a lattice into a path under the datafiles folder, leaving the path empty
 * when it refuses the name.
 */
#include "tracking/datafile.h"

#include <cstring>

bool datafilepath(const char* name, std::string* path)
{
    path->clear();
    if (!name || !*name || strlen(name) > DATAFILE_MAXNAME)
        return false;
    std::string rel(name);
    for (char& c : rel)
        if (c == '\\')
            c = '/';
    if (rel[0] == '/')
        return false;
    // Every part between separators: ".." climbs out of the folder.
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos)
            end = rel.size();
        // The whole part must equal two dots: "a..b" passes, "a\..\b" does not.
        if (rel.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    *path = "datafiles/" + rel;
    return true;
}
