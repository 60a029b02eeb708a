#include "core/tracked_alloc.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class MemoryLeak : public ::testing::Test {
  protected:
    void SetUp() override { ml_reset(); }
    void TearDown() override { ml_reset(); }
    static ml_stats stats() {
        ml_stats s;
        ml_get_stats(&s);
        return s;
    }
};

TEST_F(MemoryLeak, CountsBlocksAndBytes) {
    void *a = ml_malloc(1000);
    void *b = ml_malloc(3000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(stats().bytes, 4000);
    EXPECT_EQ(stats().blocks, 2);
    EXPECT_EQ(ml_find(a), &memory[0]);
    EXPECT_EQ(ml_find(b), &memory[1]);
    ml_free(a);
    EXPECT_EQ(stats().bytes, 3000);
    EXPECT_EQ(stats().blocks, 1);
    // The freed record is the lowest free one again.
    EXPECT_EQ(ml_findfree(), &memory[0]);
    ml_free(nullptr);
    EXPECT_EQ(stats().blocks, 1);
    ml_free(b);
    EXPECT_EQ(stats().bytes, 0);
}

// A released block of a few kilobytes is kept for the next request of its
// size class (classes step by an eighth of a power of two), one block per
// class; it is never counted as live, and a request of another class, or of a
// small size, comes from the heap.
TEST_F(MemoryLeak, AReleasedMiddleSizeBlockServesTheNextRequestOfItsClass) {
    void *a = ml_malloc(5000); // class 4609..5120
    ml_free(a);
    EXPECT_EQ(stats().blocks, 0);
    EXPECT_EQ(stats().bytes, 0);
    void *b = ml_malloc(5120);
    EXPECT_EQ(b, a);
    EXPECT_EQ(stats().blocks, 1);
    EXPECT_EQ(stats().bytes, 5120);
    memset(b, 1, 5120);
    ml_free(b);
    // Other classes come from the heap and leave the kept block where it is.
    void *big = ml_malloc(5121), *small = ml_malloc(4096), *tiny = ml_malloc(500);
    EXPECT_NE(big, a);
    EXPECT_NE(small, a);
    EXPECT_NE(tiny, a);
    ml_free(big);
    ml_free(small);
    ml_free(tiny);
    void *again = ml_malloc(4609);
    EXPECT_EQ(again, a);
    // Each class kept its own block.
    void *big_again = ml_malloc(5600);
    void *small_again = ml_malloc(4000);
    EXPECT_EQ(big_again, big);
    EXPECT_EQ(small_again, small);
    ml_free(again);
    ml_free(big_again);
    ml_free(small_again);
    EXPECT_EQ(stats().blocks, 0);
    EXPECT_EQ(stats().bytes, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// A kept block is poisoned; taken again for fewer bytes than its class, only
// the bytes asked for become usable.
TEST_F(MemoryLeak, AKeptBlockIsPoisonedAndOnlyTheRequestedBytesComeBack) {
    auto *a = static_cast<char *>(ml_malloc(5000));
    ml_free(a);
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 4999));
    auto *b = static_cast<char *>(ml_malloc(4700));
    ASSERT_EQ(b, a);
    EXPECT_EQ(__asan_region_is_poisoned(b, 4700), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(b + 4700));
    ml_free(b);
}
#endif

TEST_F(MemoryLeak, SizeLimitIsInclusive) {
    void *p = ml_malloc(MEMORYLEAK_BLOCKMAX);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stats().bytes, 8000000);
    ml_free(p);
}

TEST_F(MemoryLeak, ReallocKeepsTheBlockCountAsIs) {
    // From none: a tracked block appears, memory_used stays.
    void *p = ml_realloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(ml_find(p), nullptr);
    EXPECT_EQ(stats().bytes, 100);
    EXPECT_EQ(stats().blocks, 0);
    // The records holding a block count it, from ml_malloc and ml_realloc alike.
    void *q = ml_malloc(10);
    EXPECT_EQ(memory_live, 2);
    p = ml_realloc(p, 250);
    EXPECT_EQ(stats().bytes, 260);
    EXPECT_EQ(memory_live, 2);
    ml_free(q);
    EXPECT_EQ(memory_live, 1);
    // To zero: the record is freed and the bytes go, memory_used still stays.
    EXPECT_EQ(ml_realloc(p, 0), nullptr);
    EXPECT_EQ(stats().bytes, 0);
    EXPECT_EQ(memory_live, 0);
    EXPECT_EQ(ml_findfree(), &memory[0]);
    EXPECT_EQ(stats().blocks, 0);
}

// A growable array counts as one live block from its first growth to its
// ml_free, however often it grows in between.
TEST_F(MemoryLeak, GrowCountsTheArrayOnceAndStepsItsCapacity) {
    int *a = nullptr;
    int max = 0;
    struct row {
        int need, step, max; // the call, and the capacity after it
    } steps[] = {
        {1,   64, 64 }, // the first growth: one step
        {64,  64, 64 }, // fits: nothing happens
        {65,  64, 128}, // one step more
        {500, 64, 500}, // more than a step: what is needed
        {501, 0,  501}, // no step: exactly what is needed
    };
    for (const auto &r : steps) {
        SCOPED_TRACE(r.need);
        ASSERT_TRUE(ml_grow(&a, &max, r.need, r.step, "grown"));
        EXPECT_EQ(max, r.max);
        a[r.need - 1] = r.need; // the room is there
        EXPECT_EQ(stats().blocks, 1);
        EXPECT_EQ(stats().bytes, static_cast<int>(sizeof(int)) * r.max);
        EXPECT_STREQ(ml_find(a)->tag, "grown");
    }
    EXPECT_EQ(a[63], 64); // the contents move with the array
    // Without a tag the one the array has stays.
    ASSERT_TRUE(ml_grow(&a, &max, 600, 0, nullptr));
    EXPECT_STREQ(ml_find(a)->tag, "grown");
    // Past the block limit: false, and the array stays as it was.
    int *was = a;
    EXPECT_FALSE(ml_grow(&a, &max, static_cast<int>(MEMORYLEAK_BLOCKMAX / sizeof(int)) + 1, 0, nullptr));
    EXPECT_EQ(a, was);
    EXPECT_EQ(max, 600);
    ml_free(a);
    EXPECT_EQ(stats().blocks, 0);
    EXPECT_EQ(stats().bytes, 0);
    // Elements with side data give their own size.
    void *b = nullptr;
    int bmax = 0;
    ASSERT_TRUE(ml_grow_block(&b, &bmax, 10, 0, 12, nullptr));
    EXPECT_EQ(stats().bytes, 120);
    ml_free(b);
}

TEST_F(MemoryLeak, TagsKeepEightCharacters) {
    void *p = ml_malloc(16);
    ml_addinfo(p, "gpspoiroute");
    EXPECT_STREQ(ml_find(p)->tag, "gpspoiro");
    ml_addinfo(p, "lsrw");
    EXPECT_STREQ(ml_find(p)->tag, "lsrw");
    int untracked;
    ml_addinfo(&untracked, "x"); // not tracked: nothing happens
    ml_free(p);
    EXPECT_STREQ(memory[0].tag, "");
}

TEST_F(MemoryLeak, FullTableThenOneFreeTakesTheFreedRecord) {
    std::vector<void *> blocks;
    for (int i = 0; i < MEMORYLEAK_MAX; i++)
        blocks.push_back(ml_malloc(8));
    EXPECT_EQ(ml_findfree(), nullptr);
    EXPECT_EXIT(ml_malloc(8), ::testing::ExitedWithCode(255), "");
    ml_free(blocks[123]);
    void *again = ml_malloc(8);
    EXPECT_EQ(ml_find(again), &memory[123]);
    EXPECT_EXIT(ml_realloc(nullptr, 8), ::testing::ExitedWithCode(255), "");
}

using MemoryLeakDeathTest = MemoryLeak;

TEST_F(MemoryLeakDeathTest, MisuseIsFatal) {
    EXPECT_EXIT(ml_malloc(MEMORYLEAK_BLOCKMAX + 1), ::testing::ExitedWithCode(255), "");
    // A negative size compares as too large.
    EXPECT_EXIT(ml_malloc(static_cast<size_t>(-1)), ::testing::ExitedWithCode(255), "");
    void *foreign = malloc(16);
    EXPECT_EXIT(ml_free(foreign), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(ml_realloc(foreign, 32), ::testing::ExitedWithCode(255), "");
    free(foreign);
    void *p = ml_malloc(16);
    EXPECT_EXIT(ml_realloc(p, MEMORYLEAK_BLOCKMAX + 1), ::testing::ExitedWithCode(255), "");
    ml_free(p);
}

} // namespace
