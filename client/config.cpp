// The configuration store: reading, searching, editing and writing "config.txt".
#include "client/config.h"

#include "core/strings.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool isspacec(char c)
{
    // The range from tab to CR also takes in LF, VT and FF. Plain comparisons ignore the locale
    // and are simply false for bytes above 127, which isspace() must not get as negative chars.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string trimmed(const char* begin, const char* end)
{
    // On text that is all white space this loop brings begin up to end, so the second loop does
    // nothing and the result is empty.
    while (begin < end && isspacec(*begin))
        begin++;
    while (end > begin && isspacec(end[-1]))
        end--;
    return std::string(begin, end);
}

bool startswithi(const std::string& key, const char* prefix)
{
    // An empty prefix has n = 0 and matches every key, so findprefix then returns the last pair.
    size_t n = strlen(prefix);
    return key.size() >= n && strncasecmp(key.c_str(), prefix, n) == 0;
}

// Index of the last pair whose key begins with the prefix, or -1.
int findprefix(const Config* c, const char* prefix)
{
    // The size becomes an int before 1 is taken off: an empty store starts at -1 and skips the
    // loop, where an unsigned size would wrap.
    for (int i = (int)c->pairs.size() - 1; i >= 0; i--)
        if (startswithi(c->pairs[i].key, prefix))
            return i;
    return -1;
}

// Index of the first pair whose whole key equals key, or -1.
int findkey(const Config* c, const char* key)
{
    for (size_t i = 0; i < c->pairs.size(); i++)
        if (strsamei(c->pairs[i].key.c_str(), key))
            return (int)i;
    return -1;
}

} // namespace

Config Config_read(const char* path, bool* unreadable)
{
    Config c;
    if (unreadable)
        *unreadable = false;
    std::string data;
    // Cleared so that an error left by an earlier call is not taken for the reason this read
    // failed.
    errno = 0;
    if (!platform_readwhole(path, data)) {
        if (unreadable && errno != ENOENT)
            *unreadable = true;
        return c;
    }
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end) {
        const char* line = p;
        while (p < end && *p != '\n' && *p != '\r' && *p != '\0')
            p++;
        const char* lineend = p;
        if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n')
            p++;
        if (p < end)
            p++;
        // The first colon divides the line and later ones stay in the value: "Folder: C:/runs"
        // gives "Folder" and "C:/runs".
        const char* colon = (const char*)memchr(line, ':', (size_t)(lineend - line));
        if (!colon)
            continue;
        c.pairs.push_back({trimmed(line, colon), trimmed(colon + 1, lineend)});
    }
    return c;
}

const char* Config_get(const Config* c, const char* prefix)
{
    int i = findprefix(c, prefix);
    return i < 0 ? nullptr : c->pairs[i].value.c_str();
}

void Config_set(Config* c, const char* prefix, const char* value)
{
    // With the keys "Beam A" and "Beam B", setting "Beam" changes "Beam B", the later one.
    int i = findprefix(c, prefix);
    if (i < 0)
        c->pairs.push_back({prefix, value});
    else
        c->pairs[i].value = value;
}

void Config_setint(Config* c, const char* prefix, int value)
{
    Config_set(c, prefix, std::to_string(value).c_str());
}

void Config_default(Config* c, const char* key, const char* value)
{
    // A longer key does not count as present: with "Steps [10]" stored, the default "Steps" is
    // still appended, and as the last pair it is then what Config_get finds for "Steps".
    if (!Config_has(c, key))
        c->pairs.push_back({key, value});
}

void Config_rename(Config* c, const char* oldkey, const char* newkey)
{
    int i = findkey(c, oldkey);
    if (i >= 0)
        c->pairs[i].key = newkey;
}

void Config_delete(Config* c, const char* key)
{
    int i = findkey(c, key);
    if (i < 0)
        return;
    // Deleting B from A, B, C, D leaves A, D, C, which can change the pair a prefix lookup finds.
    // The test keeps the last pair from being moved onto itself.
    if ((size_t)i + 1 != c->pairs.size())
        c->pairs[i] = std::move(c->pairs.back());
    c->pairs.pop_back();
}

bool Config_has(const Config* c, const char* key)
{
    return findkey(c, key) >= 0;
}

bool Config_write(const Config* c, const char* path)
{
    std::string text;
    for (const ConfigPair& p : c->pairs)
        text += p.key + ": " + p.value + "\n";
    return platform_replacefile(path, text.data(), text.size());
}

void Config_free(Config* c)
{
    c->pairs.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory back.
    c->pairs.shrink_to_fit();
}
