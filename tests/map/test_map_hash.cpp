// Hash blocks and the first-in first-out cache table.
#include "map_testutil.h"

#include <random>
#include <vector>

namespace {

using MapHashTest = MapStoreTest;

// The expected sizes carry 8 spare bytes for the block and for each way, point and node, as room
// for alignment. Text bytes are counted as they are, so the 5 adds just 5.
TEST_F(MapHashTest, BlockArithmetic) {
    EXPECT_EQ(map_hash_calc_size(0, 0, 0, 0, 0, 0, 0), static_cast<int>(sizeof(map_hash)) + 8);
    EXPECT_EQ(map_hash_calc_size(1, 0, 0, 0, 2, 1, 5),
              static_cast<int>(sizeof(map_hash) + 8 + sizeof(map_way) + 8 + 2 * (sizeof(map_pos) + 8) +
                               sizeof(map_waynode) + 8 + 5));
    map_hash *mh = map_hash_alloc(100);
    EXPECT_EQ(map_hash_getfree_size(mh), 100);
    uint8_t *start = map_hash_data(mh);
    EXPECT_EQ(map_hash_getfree_aligned(mh, 8), start);
    // With 9 bytes used, the next 8-byte boundary is at 16. The free size is counted from there,
    // so 100 bytes leave 84 and not 91.
    mh->free = start + 9;
    EXPECT_EQ(map_hash_getfree_aligned(mh, 8), start + 16);
    EXPECT_EQ(map_hash_getfree_size(mh), 84);
    ml_free(mh);
}

// A block entered twice takes one slot only: 128 later insertions evict it
// once (a second slot would be freed again, or read after the free).
TEST_F(MapHashTest, ABlockAddedTwiceSitsInOneSlot) {
    map_hash *mh = map_hash_alloc(64);
    mh->pos = {7, 7};
    ASSERT_EQ(map_hash_add(mh), 1);
    ASSERT_EQ(map_hash_add(mh), 1);
    int slots = 0;
    for (int i = 0; i < mhash_max; i++)
        slots += mhash[i] == mh;
    EXPECT_EQ(slots, 1);
    EXPECT_EQ(map_hash_geti(7, 7, 0), mh);
    ml_stats before;
    ml_get_stats(&before);
    for (int i = 0; i < MAP_HASH_MAX; i++) {
        map_hash *o = map_hash_alloc(64);
        // Each block gets a cell of its own, so none replaces another and each insertion needs a
        // slot.
        o->pos = {100 + i, 1};
        map_hash_add(o);
    }
    EXPECT_EQ(map_hash_geti(7, 7, 0), nullptr);
    ml_stats after;
    ml_get_stats(&after);
    // All the new blocks were allocated and one, the block of cell (7, 7), was freed on eviction,
    // hence the minus one. The count also shows that it was not freed twice or leaked.
    EXPECT_EQ(after.blocks, before.blocks + MAP_HASH_MAX - 1);
}

TEST_F(MapHashTest, ReallocKeepsCapacityAndObjectsAndDropsDeadSpace) {
    map_pos base = cell_centre(15472, 18600);
    map_hash *mh = map_hash_alloc(4096);
    // The block must carry the cell of its ways before any is added, because a way from another
    // cell is refused.
    mh->pos = map_pos2ipos(base);
    test_way a(1, 0, {base, base}), b(2, 0, {base});
    map_way_add_to_hash(mh, &a.w);
    map_way_add_to_hash(mh, &b.w);
    map_way_add_to_hash(mh, &a.w); // a's first copy is now dead space
    ASSERT_EQ(map_hash_add(mh), 1);
    // The fill level has to be read before the realloc, since the old block must not be touched
    // afterwards.
    int used = static_cast<int>(mh->free - map_hash_data(mh));
    // A request below the present capacity still rebuilds the block: the size stays at 4096, the
    // live ways are copied in list order and the cache slot points to the new block.
    map_hash *grown = map_hash_realloc(mh, 10); // below the capacity
    EXPECT_EQ(grown->datasize, 4096);
    EXPECT_EQ(map_hash_geti(grown->pos.x, grown->pos.y, 0), grown);
    EXPECT_EQ(grown->wayscnt, 2);
    EXPECT_EQ(grown->ways->id, 2);
    EXPECT_EQ(grown->ways->next->id, 1);
    // The space won back is exactly one record of way 1, its replaced first copy.
    EXPECT_EQ(used - static_cast<int>(grown->free - map_hash_data(grown)), map_way_getsize(&a.w));
    EXPECT_TRUE(grown->status & MAP_HASH_S_CHANGED);
    map_hash *big = map_hash_realloc(grown, 9000);
    EXPECT_EQ(big->datasize, 9000);
    ml_stats st;
    ml_get_stats(&st);
    // the table, the file table and this one block
    EXPECT_EQ(st.blocks, 3);
}

// Without the load flag a miss must neither take a slot nor move the insertion position, so
// callers can probe for a cell without pushing others out.
TEST_F(MapHashTest, LookUpWithoutLoadFlagChangesNothing) {
    int pos = mhash_pos;
    EXPECT_EQ(map_hash_geti(100, 100, 0), nullptr);
    EXPECT_EQ(mhash_pos, pos);
    for (int i = 0; i < mhash_max; i++)
        EXPECT_EQ(mhash[i], nullptr);
}

TEST_F(MapHashTest, FirstInFirstOutWithWriteBack) {
    // Cell A: changed, first in. Hits on it must not keep it in the cache.
    map_hash *a = make_cell_block(15472, 18600, 4242);
    ASSERT_TRUE(a->status & MAP_HASH_S_CHANGED);
    map_hash_add(a);
    // Together with A these blocks fill the table exactly, so nothing is evicted inside the loop
    // and the lookup of A must succeed on every pass.
    for (int i = 1; i < MAP_HASH_MAX; i++) {
        map_hash *b = make_cell_block(20000 + i, 20000, i);
        b->status = 0; // unchanged: nothing to write for these
        map_hash_add(b);
        EXPECT_EQ(map_hash_geti(15472, 18600, 0), a);
    }
    EXPECT_FALSE(file_exist(path_of(15472, 18600).c_str()));
    // This is the first insertion into a full table. It pushes out A, the oldest entry, although A
    // was looked up a moment ago.
    map_hash *last = make_cell_block(25000, 20000, 1);
    map_hash_add(last);
    EXPECT_EQ(map_hash_geti(15472, 18600, 0), nullptr);
    // A was written back on its way out and loads again from its file.
    map_save_all();
    EXPECT_TRUE(file_exist(path_of(15472, 18600).c_str()));
    int pos = mhash_pos;
    map_hash *again = map_hash_geti(15472, 18600, MAP_HASH_F_LOAD);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ways->id, 4242);
    EXPECT_EQ(again->pos.x, 15472);
    EXPECT_FALSE(again->status & MAP_HASH_S_CHANGED);
    // Slots are filled downwards: a load steps the position down by one and puts the block there,
    // just as an insertion does.
    EXPECT_EQ(mhash_pos, pos - 1);
    EXPECT_EQ(mhash[mhash_pos], again);
}

TEST_F(MapHashTest, LoadingAtSlotZeroWrapsToTheLastSlot) {
    map_hash *a = make_cell_block(15472, 18600, 1);
    map_hash_add(a);
    // The tile file must exist before the cache is cleared, as the lookup below has nothing else
    // to load from.
    map_save_all();
    map_clear();
    // Position 0 is forced here because the step down would otherwise give -1, and the table has
    // to continue at its last slot.
    mhash_pos = 0;
    map_hash *got = map_hash_geti(15472, 18600, MAP_HASH_F_LOAD);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(mhash_pos, MAP_HASH_MAX - 1);
    EXPECT_EQ(mhash[MAP_HASH_MAX - 1], got);
}

TEST_F(MapHashTest, AddingABlockOfACachedCellDropsTheOldOneUnsaved) {
    map_hash *a = make_cell_block(15472, 18600, 1);
    map_hash_add(a);
    // From the second add on, the first block belongs to the past: the cache has dropped it and
    // its pointer must not be used.
    map_hash *b = make_cell_block(15472, 18600, 2);
    map_hash_add(b);
    EXPECT_EQ(map_hash_geti(15472, 18600, 0), b);
    int used = 0;
    for (int i = 0; i < mhash_max; i++)
        used += mhash[i] != nullptr;
    EXPECT_EQ(used, 1);
    EXPECT_FALSE(file_exist(path_of(15472, 18600).c_str()));
}

// The look-up finds exactly the block that holds a cell in the table, after
// any mix of insertions (evicting the oldest), re-insertions, releases,
// reallocations and a clear: cells that share a bucket of the look-up's
// index, and more cells than the table has slots.
TEST_F(MapHashTest, LookUpAgreesWithTheTableThroughEveryChange) {
    std::mt19937 rng(7);
    auto in_table = [](int x, int y) -> map_hash * {
        for (int i = 0; i < mhash_max; i++)
            if (mhash[i] && mhash[i]->pos.x == x && mhash[i]->pos.y == y)
                return mhash[i];
        return nullptr;
    };
    std::vector<map_hash *> added;
    for (int step = 0; step < 4000; step++) {
        int x = static_cast<int>(rng() % 40), y = static_cast<int>(rng() % 6);
        switch (rng() % 6) {
        case 0:
        case 1:
        case 2: {
            map_hash *mh = map_hash_alloc(16);
            mh->pos = {x, y};
            map_hash_add(mh);
            break;
        }
        case 3:
            if (map_hash *mh = in_table(x, y))
                map_hash_add(mh); // moves to the newest slot
            break;
        case 4:
            if (map_hash *mh = in_table(x, y))
                map_hash_free(mh, 0);
            break;
        case 5:
            if (map_hash *mh = in_table(x, y))
                map_hash_realloc(mh, 64);
            break;
        }
        if (step == 2500) {
            map_clear();
        }
        for (int cx = 0; cx < 40; cx++)
            for (int cy = 0; cy < 6; cy++)
                ASSERT_EQ(map_hash_geti(cx, cy, 0), in_table(cx, cy)) << "step " << step << " cell " << cx << "," << cy;
    }
}

} // namespace
