/*
 * Substring search that tries name at each position of text in turn.
 */
#include "tracking/textmatch.h"

#include "core/strings.h"

bool containsi(const char* text, const char* name)
{
    if (!text || !name)
        return false;
    for (const char* t = text;; t++) {
        int i = 0;
        while (name[i] && t[i] && lc(t[i]) == lc(name[i]))
            i++;
        // Tested before the end of text, so an empty name matches even empty text.
        if (!name[i])
            return true;
        if (!*t)
            return false;
    }
}
