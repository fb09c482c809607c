// The desktop's per-user folders on Linux (the XDG base-directory variables).
#include "platform/shellfolders.h"

#include <climits>
#include <cstdlib>

// An unset, empty or relative value gives "", which callers treat as unknown. Trailing slashes go,
// but "/" itself stays.
static std::string absolutevar(const char* name)
{
    const char* v = getenv(name);
    if (!v || v[0] != '/')
        return "";
    std::string s(v);
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

static std::string homebased(const char* xdgname, const char* homesub)
{
    std::string s = absolutevar(xdgname);
    if (!s.empty())
        return s;
    std::string home = absolutevar("HOME");
    if (home.empty())
        return "";
    // A HOME of "/" is dropped before joining, giving "/.local/share" and not "//.local/share".
    return (home == "/" ? std::string() : home) + homesub;
}

std::string platform_programfilesfolder()
{
    return homebased("XDG_DATA_HOME", "/.local/share");
}

std::string platform_startmenufolder()
{
    std::string s = platform_programfilesfolder();
    // An unknown folder stays "" and does not turn into "/applications"; only a data folder of "/"
    // gives that path.
    return s.empty() ? s : (s == "/" ? std::string() : s) + "/applications";
}

std::string platform_startupfolder()
{
    std::string s = homebased("XDG_CONFIG_HOME", "/.config");
    return s.empty() ? s : (s == "/" ? std::string() : s) + "/autostart";
}

std::string platform_canonicalpath(const char* path)
{
    char buf[PATH_MAX];
    if (!path || !realpath(path, buf))
        return "";
    return buf;
}
