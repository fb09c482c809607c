// Owned strings and splitting.
#include "core/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs the same scan twice, first to count the matches so that one block can hold every pointer,
// then to copy the pieces. Text "a,,b" with separator "," has 2 matches and gives the 3 segments
// "a", "" and "b".
char** explode(const char* sep, const char* text)
{
    size_t seplen = strlen(sep);
    size_t len = strlen(text);
    size_t occurrences = 0;
    // An empty separator would match everywhere without advancing p, so it is skipped and the
    // whole text becomes one segment.
    if (seplen > 0) {
        for (size_t p = 0; p + seplen <= len;) {
            if (memcmp(text + p, sep, seplen) == 0) {
                occurrences++;
                p += seplen;
            } else
                p++;
        }
    }
    // One word for the count plus occurrences + 1 pointers. Callers get the address after the
    // count, so the result must never go to free directly.
    intptr_t* block = (intptr_t*)malloc((occurrences + 2) * sizeof(intptr_t));
    block[0] = (intptr_t)(occurrences + 1);
    char** segs = (char**)(block + 1);
    size_t start = 0, n = 0;
    if (seplen > 0) {
        for (size_t p = 0; p + seplen <= len;) {
            if (memcmp(text + p, sep, seplen) == 0) {
                char* s = (char*)malloc(p - start + 1);
                memcpy(s, text + start, p - start);
                s[p - start] = 0;
                segs[n++] = s;
                p += seplen;
                start = p;
            } else
                p++;
        }
    }
    char* tail = (char*)malloc(len - start + 1);
    memcpy(tail, text + start, len - start + 1);
    segs[n] = tail;
    return segs;
}

int explodesegs(char** segs)
{
    return (int)((intptr_t*)segs)[-1];
}

void explodefree(char** segs)
{
    for (int i = explodesegs(segs) - 1; i >= 0; i--)
        free(segs[i]);
    explodefreeshallow(segs);
}

void explodefreeshallow(char** segs)
{
    free((intptr_t*)segs - 1);
}

int streqi(char** dst, const char* text)
{
    size_t n = strlen(text);
    char* s = (char*)malloc(n + 1);
    memcpy(s, text, n + 1);
    *dst = s;
    return (int)n;
}

int strset(char** field, const char* text)
{
    // The old string goes before the copy is made, so text must not point into it.
    free(*field);
    return streqi(field, text);
}

char** strconcat(char** dst, const char* text)
{
    size_t a = strlen(*dst), b = strlen(text);
    char* s = (char*)malloc(a + b + 1);
    memcpy(s, *dst, a);
    memcpy(s + a, text, b + 1);
    // Freed only after both parts are copied, so text may be *dst itself.
    free(*dst);
    *dst = s;
    return dst;
}

char* strown(const char* text)
{
    if (!text)
        return nullptr;
    char* s;
    streqi(&s, text);
    return s;
}

char lc(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

char uc(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

int ubyte(char c)
{
    return (unsigned char)c;
}

bool strsamei(const char* a, const char* b)
{
    for (;; a++, b++) {
        if (lc(*a) != lc(*b))
            return false;
        // Both characters are equal here, so one test finds the end of both texts.
        if (!*a)
            return true;
    }
}

void strappendv(std::string* out, const char* format, va_list ap)
{
    va_list again;
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_copy(again, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, ap);
    if (n >= 0 && (size_t)n < sizeof small)
        out->append(small, (size_t)n);
    else if (n >= 0) {
        size_t at = out->size();
        // The extra byte takes the terminator vsnprintf writes; the last resize drops it again.
        out->resize(at + (size_t)n + 1);
        vsnprintf(out->data() + at, (size_t)n + 1, format, again);
        out->resize(at + (size_t)n);
    }
    va_end(again);
}

void strappendf(std::string* out, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    strappendv(out, format, ap);
    va_end(ap);
}

std::string strmessagesafe(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        if ((unsigned char)c < ' ' || c == 0x7f)
            c = '?';
    for (const char* marker : {"[FATAL]", "[WARNING]"}) {
        size_t at;
        while ((at = s.find(marker)) != std::string::npos) {
            // Changing the brackets keeps the length and stops this match from being found again,
            // so the loop ends.
            s[at] = '(';
            s[at + strlen(marker) - 1] = ')';
        }
    }
    return s;
}
