/*
 * Checks a growable array of fixed-size items that is driven through free functions. Most tests
 * fill an array from a string with one-byte items, change it and compare the text read back. The
 * others use int items to follow the capacity and the registered alias pointer as the block
 * changes. Each array must be released with Array_free, including those returned by the helper.
 */
#include "core/array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reads one char per item, so it suits only arrays with an item size of 1.
std::string contents(const Array& a)
{
    std::string s;
    for (uint32_t i = 0; i < a.count; i++)
        s += *(char*)Array_at(&a, i);
    return s;
}

Array make(const char* items)
{
    Array a;
    Array_init(&a, 1);
    for (const char* p = items; *p; p++)
        Array_add(&a, p);
    return a;
}

TEST(ArrayTest, GrowthFollowsTheQuarterRule)
{
    Array a;
    Array_init(&a, sizeof(int));
    EXPECT_EQ(a.capacity, 1u);
    std::vector<uint32_t> caps;
    for (int i = 0; i < 17; i++) {
        Array_add(&a, &i);
        if (caps.empty() || caps.back() != a.capacity)
            caps.push_back(a.capacity);
    }
    // When full, the array grows to the needed count n plus n/4, rounded down: 4 gives 5, 6 gives
    // 7, 8 gives 10, 11 gives 13 and 14 gives 17.
    EXPECT_EQ(caps, (std::vector<uint32_t>{1, 2, 3, 5, 7, 10, 13, 17}));
    EXPECT_EQ(a.count, 17u);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(*(int*)Array_at(&a, (uint32_t)i), i);
    Array_free(&a);
}

TEST(ArrayTest, UnorderedRemoval)
{
    // The last item fills the gap, so removing index 0 of "abcd" gives "dbc". Index 4 is past the
    // end and changes nothing.
    struct Case {
        uint32_t index;
        const char* want;
    } cases[] = {{2, "abd"}, {3, "abc"}, {4, "abcd"}, {0, "dbc"}};
    for (const Case& c : cases) {
        Array a = make("abcd");
        Array_remove(&a, c.index);
        EXPECT_EQ(contents(a), c.want) << "remove " << c.index;
        Array_free(&a);
    }
}

TEST(ArrayTest, FindReturnsHighestMatch)
{
    Array a = make("xyx");
    char x = 'x', z = 'z';
    EXPECT_EQ(Array_find(&a, &x), 2);
    EXPECT_EQ(Array_find(&a, &z), -1);
    Array_removeitem(&a, &x);
    EXPECT_EQ(contents(a), "xy");
    Array_removeitem(&a, &z);
    EXPECT_EQ(contents(a), "xy");
    Array_free(&a);
}

TEST(ArrayTest, ShrinksAfterRemovalButNotBelowMinimum)
{
    Array a;
    Array_init(&a, sizeof(int));
    for (int i = 0; i < 100; i++)
        Array_add(&a, &i);
    uint32_t big = a.capacity;
    while (a.count > 10)
        Array_remove(&a, a.count - 1);
    EXPECT_LT(a.capacity, big);
    EXPECT_GE(a.capacity, a.count);
    while (a.count > 0)
        Array_remove(&a, 0);
    EXPECT_GE(a.capacity, a.mincapacity);
    Array_free(&a);
}

TEST(ArrayTest, AliasFollowsTheBlock)
{
    Array a;
    Array_init(&a, sizeof(int));
    int* view = nullptr;
    EXPECT_EQ(Array_alias(&a, (void**)&view), nullptr);
    EXPECT_EQ((void*)view, a.data);
    for (int i = 0; i < 50; i++) {
        // Adding may move the block, and the caller's pointer must follow each time.
        Array_add(&a, &i);
        ASSERT_EQ((void*)view, a.data);
    }
    EXPECT_EQ(view[49], 49);
    Array_clear(&a);
    EXPECT_EQ(a.capacity, a.mincapacity);
    EXPECT_EQ((void*)view, a.data);
    Array_free(&a);
    EXPECT_EQ(view, nullptr);
}

TEST(ArrayTest, CopyHasItsOwnBlockAndNoAlias)
{
    Array a = make("abc");
    char* view = nullptr;
    Array_alias(&a, (void**)&view);
    Array b;
    Array_copy(&b, &a);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b.alias, nullptr);
    EXPECT_EQ(contents(b), "abc");
    EXPECT_EQ(b.capacity, a.capacity);
    // The copy must be freed separately, as it has its own block.
    Array_free(&a);
    Array_free(&b);
}

int bychar(const void* x, const void* y)
{
    return *(const char*)x - *(const char*)y;
}

TEST(ArrayTest, Sort)
{
    Array a = make("dacb");
    Array_sort(&a, bychar);
    EXPECT_EQ(contents(a), "abcd");
    Array_free(&a);
}

} // namespace
