/*
 * Checks splitting text into heap-held segments, building owned strings through a pointer to the
 * pointer, and character case and byte conversions. Ownership is the common thread: each test
 * releases what the calls allocated, either through the matching free function or with plain free.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Copies the segments before explodefree releases them, so the cases can compare by value.
std::vector<std::string> split(const char* sep, const char* text)
{
    char** segs = explode(sep, text);
    std::vector<std::string> out;
    for (int i = 0; i < explodesegs(segs); i++)
        out.push_back(segs[i]);
    explodefree(segs);
    return out;
}

TEST(Explode, SegmentsIncludingEmptyOnes)
{
    // There is one segment more than separators, so empty text still gives one. Matching runs from
    // the left: "a---b" at "--" uses the first two dashes and leaves "-b".
    struct Case {
        const char* sep;
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {",", "a,,b", {"a", "", "b"}},
        {",", ",a", {"", "a"}},
        {",", "a,", {"a", ""}},
        {",", "", {""}},
        {",", ",", {"", ""}},
        {",", "abc", {"abc"}},
        {"--", "a---b", {"a", "-b"}},
        {" --> ", "A --> B", {"A", "B"}},
        {" --> ", "A --> B --> C", {"A", "B", "C"}},
        {"x", "aXb", {"aXb"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.sep, c.text), c.want) << "'" << c.text << "' at '" << c.sep << "'";
}

TEST(Explode, ShallowFreeLeavesSegmentsUsable)
{
    char** segs = explode(",", "one,two");
    char* a = segs[0];
    char* b = segs[1];
    // Releases the array alone; the segments now belong to the caller.
    explodefreeshallow(segs);
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "two");
    free(a);
    free(b);
}

TEST(OwnedStrings, AssignReplaceAppend)
{
    // Still uninitialised, so streqi must not read it, whereas strset replaces an existing string
    // or a null pointer.
    char* s;
    EXPECT_EQ(streqi(&s, "abc"), 3);
    EXPECT_EQ(strset(&s, "hello"), 5);
    strconcat(&s, " world");
    EXPECT_STREQ(s, "hello world");
    free(s);
    char* none = nullptr;
    EXPECT_EQ(strset(&none, ""), 0);
    EXPECT_STREQ(none, "");
    free(none);
}

TEST(Characters, CaseAndBytes)
{
    EXPECT_EQ(lc('Z'), 'z');
    // '[' directly follows 'Z', as '{' follows 'z', which catches a range one too wide.
    EXPECT_EQ(lc('['), '[');
    EXPECT_EQ(lc((char)200), (char)200);
    EXPECT_EQ(uc('a'), 'A');
    EXPECT_EQ(uc('{'), '{');
    EXPECT_EQ(ubyte((char)-1), 255);
    EXPECT_EQ(ubyte('A'), 65);
    EXPECT_TRUE(strsamei("MeV", "mev"));
    EXPECT_FALSE(strsamei("MeV", "me"));
}

} // namespace
