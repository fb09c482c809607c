/*
 * Exercises power-of-two rounding, the random draws, file reading, directory walking and the
 * seconds clock. The draws come from one shared generator, so both random tests call seedrnd
 * first. The file test works in a real temporary directory that it builds and removes itself.
 */
#include "core/files.h"
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TEST(Numbers, NextPow2)
{
    // Zero stays zero and exact powers stay put; 0x40000001 rounds up to the largest power that
    // fits 32 bits.
    struct {
        uint32_t n, want;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}, {0x40000001u, 0x80000000u}};
    for (auto c : cases)
        EXPECT_EQ(nextpow2(c.n), c.want) << c.n;
}

TEST(Numbers, RandomRanges)
{
    seedrnd(12345);
    EXPECT_EQ(frnd(0), 0.0);
    for (int n : {1, 0, -3})
        EXPECT_EQ(rnd(n), 0) << n;
    int seen[7] = {0};
    for (int i = 0; i < 20000; i++) {
        int r = rnd(7);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 7);
        seen[r]++;
        double x = frnd(2.5);
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 2.5);
        int b = rnd15();
        ASSERT_GE(b, 0);
        ASSERT_LE(b, 32767);
    }
    // An even spread gives 20000 / 7, about 2857 per value, so 2400 leaves ample room for chance.
    for (int k : seen)
        EXPECT_GT(k, 2400);
}

TEST(Numbers, SameSeedSameDraws)
{
    seedrnd(7);
    double a = frnd(1), b = frnd(1);
    seedrnd(7);
    EXPECT_EQ(frnd(1), a);
    EXPECT_EQ(frnd(1), b);
}

TEST(Files, ReadfileAndWalking)
{
    char dir[] = "/tmp/zelvar-core-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string d(dir);
    // The 77 is a marker: a missing file leaves size alone, while an empty one sets it to 0,
    // though both return null.
    size_t size = 77;
    EXPECT_EQ(readfile((d + "/missing").c_str(), &size), nullptr);
    EXPECT_EQ(size, 77u);
    FILE* f = fopen((d + "/empty").c_str(), "wb");
    fclose(f);
    EXPECT_EQ(readfile((d + "/empty").c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    f = fopen((d + "/data").c_str(), "wb");
    fwrite("a\r\nb\0c", 1, 6, f);
    fclose(f);
    char* buf = readfile((d + "/data").c_str(), &size);
    ASSERT_NE(buf, nullptr);
    // The explicit length 6 keeps the comparison going past the zero byte.
    EXPECT_EQ(std::string(buf, size), std::string("a\r\nb\0c", 6));
    free(buf);
    mkdir((d + "/sub").c_str(), 0777);

    std::vector<std::string> files, dirs;
    foreachfilein(dir, [](const char* p, void* u) { ((std::vector<std::string>*)u)->push_back(p); }, &files);
    // The trailing slash must not be doubled in the reported paths.
    foreachdirin((d + "/").c_str(), [](const char* p, void* u) { ((std::vector<std::string>*)u)->push_back(p); }, &dirs);
    // Directory order is unspecified, so sort before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{d + "/data", d + "/empty"}));
    EXPECT_EQ(dirs, (std::vector<std::string>{d + "/sub"}));
    int calls = 0;
    foreachfilein((d + "/nothing").c_str(), [](const char*, void* u) { ++*(int*)u; }, &calls);
    EXPECT_EQ(calls, 0);
    std::string cmd = "rm -rf " + d;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(Clock, SecondsIsMonotonic)
{
    double a = seconds();
    usleep(20000);
    double b = seconds();
    // The lower bound sits below the 20 ms sleep; the upper one tolerates a busy machine.
    EXPECT_GT(b - a, 0.015);
    EXPECT_LT(b - a, 5.0);
}

} // namespace
