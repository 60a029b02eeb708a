// The tracked allocator's live-block count across the modules that keep
// growable arrays: the label pass, the turn-by-turn steps and the tile
// defragmentation each give back every block they take, so the count comes
// back to where it started, pass after pass, and never drops below zero.
#include "../map/tile_helpers.h"
#include "draw/draw_labels.h"
#include "platform/gfx.h"
#include "routing/guidance.h"

namespace {

int live_blocks() {
    ml_stats s;
    ml_get_stats(&s);
    return s.blocks;
}

class LiveBlocks : public MapStoreTest {
  protected:
    // The modules' arrays go back before the allocator's table is cleared.
    void TearDown() override {
        draw_labels_reset();
        guide_reset();
        gfx_reset();
        MapStoreTest::TearDown();
    }
};

TEST_F(LiveBlocks, LabelPassesAndTheirResetGiveBackWhatTheyTook) {
    gfx_img *img = gfx_img_alloc(200, 100);
    ASSERT_NE(img, nullptr);
    gfx_color black{};
    color_alloc(&black, 0, 0, 0);
    // The first pass fills the raster's own caches of laid-out text, which
    // stay (gfx_reset gives them back); the count is taken after it.
    int start = -1;
    for (int pass = 0; pass < 4; pass++) {
        SCOPED_TRACE(pass);
        draw_labels_begin(img);
        // Two units on top of each other (one is left out) and one apart.
        draw_label_text a[] = {
            {10, 10, "Andorra la Vella",  black},
            {10, 24, "Sant Juli\xc3\xa0", black}
        };
        draw_label_text b[] = {
            {12, 12, "Escaldes", black}
        };
        draw_label_text c[] = {
            {10, 70, "Encamp", black}
        };
        draw_labels_add(DRAW_LABEL_PLACE, 1, a, 2);
        draw_labels_add(DRAW_LABEL_PLACE, 2, b, 1);
        draw_labels_add(DRAW_LABEL_PLACE, 3, c, 1);
        draw_labels_end();
        EXPECT_EQ(draw_labels_drawn(nullptr), 2);
        EXPECT_GT(live_blocks(), start);
        draw_labels_reset();
        if (pass == 0)
            start = live_blocks();
        EXPECT_EQ(live_blocks(), start);
        EXPECT_GE(live_blocks(), 0);
    }
    gfx_img_free(img);
}

TEST_F(LiveBlocks, EveryRerouteGivesBackTheStepsOfTheLastOne) {
    // Two roads meeting at a right angle, stored in the cache.
    map_pos o{10.0f, 50.0f};
    test_way main_st(100, 0,
                     {
                         {o.lon, o.lat - 0.003f},
                         o
    },
                     "Main");
    test_way west_st(101, 0,
                     {
                         o, {o.lon - 0.004f, o.lat}
    },
                     "West St");
    main_st.node(1, o, 101, 0, 0);
    west_st.node(0, o, 100, 0, 1);
    ASSERT_EQ(map_way_add(&main_st.w, 0), 1);
    ASSERT_EQ(map_way_add(&west_st.w, 0), 1);
    const guide_leg legs[] = {
        {100, 0, main_st.pts[0], 0, 1},
        {101, 0, west_st.pts[0], 0, 1},
    };
    const int start = live_blocks();
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        // A build starts by giving back the last one's steps.
        ASSERT_GE(guide_build(legs, 2, 0), 2); // depart and arrive at least
        EXPECT_GT(live_blocks(), start);
    }
    guide_reset();
    EXPECT_EQ(live_blocks(), start);
}

TEST_F(LiveBlocks, DefragGivesBackItsListOfNames) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    for (int nr : {3, 50, 3})
        ASSERT_EQ(save_version(map_ls_statget(path.c_str()), nr, nr), 1);
    map_save_all();
    // The first run leaves the tile buffers it grew; later runs add nothing.
    ASSERT_EQ(map_defrag(nullptr), 1);
    const int start = live_blocks();
    ASSERT_GE(start, 0);
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(map_defrag(nullptr), 1);
        EXPECT_EQ(live_blocks(), start);
    }
}

} // namespace
