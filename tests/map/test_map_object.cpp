// Map objects: distances, the closest way, lengths, reference matching and
// the add operations.
#include "map_testutil.h"

#include <cmath>
#include <random>

namespace {

using MapObjectTest = MapStoreTest;

// Expected distances are not written as constants: each row names the closest point, and the
// distance must then equal map_getdistance from the position to the point that came back.
TEST_F(MapObjectTest, DistanceToAWay) {
    map_pos a{13.40f, 52.50f}, b{13.41f, 52.50f};
    test_way single(1, 0, {a});
    test_way line(2, 0, {a, b});
    // With both points at longitude 13.40 this segment has no east-west extent, so it covers the
    // other axis-parallel case besides the east-west line.
    test_way vert(5, 0,
                  {
                      a, {13.40f, 52.51f}
    });
    struct row {
        const char *what;
        const map_way *w;
        map_pos p;
        map_pos want_c;
    } rows[] = {
        {"one-point way",                             &single.w, {13.401f, 52.501f}, a                },
 // Beyond an axis-parallel segment by less than its length: the foot
  // of the perpendicular is off the segment, so the end point is closest.
        {"beyond the east end",                       &line.w,   {13.42f, 52.5005f}, b                },
        {"beyond the north end of a north-south way", &vert.w,   {13.40f, 52.525f},  {13.40f, 52.51f} },
        {"beyond the west end",                       &line.w,   {13.39f, 52.4995f}, a                },
        {"beside the middle",                         &line.w,   {13.405f, 52.501f}, {13.405f, 52.50f}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The start value lies far from every expected point, so a call that never wrote its
        // output would fail the coordinate checks.
        map_pos c{0, 0};
        float d = map_way_getdistance(r.w, r.p, &c);
        EXPECT_NEAR(c.lon, r.want_c.lon, 1e-5);
        EXPECT_NEAR(c.lat, r.want_c.lat, 1e-5);
        EXPECT_NEAR(d, map_getdistance(r.p, c), 1e-3);
        EXPECT_GT(d, 0.0f);
    }
    // A node adds a segment from its point to its own position.
    test_way spur(3, 0, {a, b});
    // Point 1 is b, so the extra segment runs north from 52.50 to 52.52 at longitude 13.41. The
    // position at latitude 52.515 has its foot on that segment; without the node the closest point
    // would be b itself, at latitude 52.50.
    spur.node(1, {13.41f, 52.52f}, 9, 0, 0);
    map_pos c;
    float d = map_way_getdistance(&spur.w, {13.411f, 52.515f}, &c);
    EXPECT_NEAR(c.lon, 13.41f, 1e-5);
    EXPECT_NEAR(c.lat, 52.515f, 1e-5);
    EXPECT_NEAR(d, map_getdistance({13.411f, 52.515f}, c), 1e-3);

    // A way without points and a null way both give -1, which no real distance can be. The output
    // pointer may be null, as it is here.
    test_way empty(4, 0, {});
    EXPECT_EQ(map_way_getdistance(&empty.w, a, nullptr), -1.0f);
    EXPECT_EQ(map_way_getdistance(nullptr, a, nullptr), -1.0f);
}

// The box bound lets the closest-way searches skip a way without its exact
// distance: it must never exceed that distance, or a closer way would be
// passed over. Random ways at several latitudes (a long one among them, nodes
// that lead off the way) against points near and far; then the cases where
// nothing may be skipped.
TEST_F(MapObjectTest, DistanceBoundNeverExceedsTheDistance) {
    // The fixed seed yields the same ways and points on each run with the same library, so a
    // failing case named by the trace can be repeated.
    std::mt19937 rng(20250103);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The loops check 5 latitudes x 60 ways x 40 points = 12000 pairs, so more than 6000 of them
    // must have a bound of at least half the distance.
    int tight = 0, checked = 0;
    for (float lat : {0.0f, 43.73f, -52.5f, 69.9f, 84.0f}) {
        for (int k = 0; k < 60; k++) {
            SCOPED_TRACE(testing::Message() << "lat " << lat << " way " << k);
            // Ways 0, 10, 20 and so on take steps of up to 1.5 degrees per axis, the others of up
            // to 0.02. The number of points runs from 2 to 18.
            const float spread = k % 10 == 0 ? 1.5f : 0.02f;
            std::vector<map_pos> pts;
            map_pos at{7.4f + unit(rng) * 0.05f, lat + unit(rng) * 0.05f};
            for (int i = 0, n = 2 + k % 17; i < n; i++) {
                pts.push_back(at);
                at = {at.lon + unit(rng) * spread, at.lat + unit(rng) * spread};
            }
            test_way w(k + 1, 0, pts);
            // The node sits 0.03 degrees north of the first point, more than one step of a short
            // way, so it can lie outside the box of the way's own points. A box that left nodes
            // out could then give a bound above the exact distance. For the shortest way the index
            // is 2 / 2 = 1, still a valid point.
            if (k % 3 == 0)
                w.node(static_cast<int>(pts.size()) / 2, {pts[0].lon + unit(rng) * 0.03f, pts[0].lat + 0.03f}, 9, 0, 0);
            for (int j = 0; j < 40; j++) {
                // Every fourth position is within 0.002 degrees of the first point, where it often
                // falls in or close to the box; the others spread up to 0.2 degrees on each axis.
                const float reach = j % 4 == 0 ? 0.002f : 0.2f;
                map_pos p{pts[0].lon + unit(rng) * reach, pts[0].lat + unit(rng) * reach};
                float d = map_way_getdistance(&w.w, p, nullptr);
                float b = map_way_distance_bound(&w.w, p);
                ASSERT_GE(b, 0.0f);
                ASSERT_LE(b, d) << "point " << p.lon << "," << p.lat;
                checked++;
                tight += b >= 0.5f * d;
            }
        }
    }
    // Not the trivial 0: on most points it is close to the distance.
    EXPECT_GT(tight, checked / 2);

    // A horizontal way and a point a kilometre north of its middle: the box is the way.
    map_pos a{7.40f, 43.70f}, b{7.42f, 43.70f};
    test_way line(1, 0, {a, b});
    // Longitude 7.41 lies between the ends 7.40 and 7.42, so the shortest line to the box and to
    // the way is the same one. That is why near equality is required here and not just an upper
    // limit.
    map_pos north{7.41f, 43.70f + map_km2lat(1.0f)};
    EXPECT_NEAR(map_way_distance_bound(&line.w, north), map_way_getdistance(&line.w, north, nullptr), 1e-3);

    const float nan = std::nanf("");
    test_way first_nan(2, 0,
                       {
                           {nan, 43.7f},
                           b
    });
    test_way middle_nan(3, 0,
                        {
                            a, {7.41f, nan},
                             b
    });
    test_way empty(4, 0, {});
    map_pos far{8.0f, 44.0f};
    // A bound of 0 never rules a way out, so these rows send a search on to the exact distance.
    struct row {
        const char *what;
        const map_way *w;
        map_pos p;
    } zero_rows[] = {
        {"a first point that is not a number", &first_nan.w, far           },
        {"a position that is not a number",    &line.w,      {nan, 44.0f}  },
        {"a way without points",               &empty.w,     far           },
        {"the point inside the box",           &line.w,      {7.41f, 43.7f}},
    };
    for (const row &r : zero_rows) {
        SCOPED_TRACE(r.what);
        // The comparison also fails if the result is itself not a number, because such a value
        // equals nothing.
        EXPECT_EQ(map_way_distance_bound(r.w, r.p), 0.0f);
    }
    EXPECT_EQ(map_way_distance_bound(nullptr, far), 0.0f);
    // A point that is not a number in the middle: its segments give the
    // distance of their other ends only, and the bound stays below it.
    float d = map_way_getdistance(&middle_nan.w, far, nullptr);
    // Unlike a bad first point, a bad middle point must not reduce the bound to 0: the remaining
    // points still span a box, and the position is far outside it.
    EXPECT_GT(map_way_distance_bound(&middle_nan.w, far), 0.0f);
    EXPECT_LE(map_way_distance_bound(&middle_nan.w, far), d);
}

TEST_F(MapObjectTest, ClosestWayOfACell) {
    map_pos base = cell_centre(15472, 18600);
    test_way far1(10, 1,
                  {
                      {base.lon - 0.004f, base.lat + 0.004f},
                      {base.lon - 0.003f, base.lat + 0.004f}
    },
                  "Far");
    // This way passes 0.0005 degrees north of the cell's centre, so the foot of the perpendicular
    // has the centre's longitude. It is added between the two others, so picking just the first or
    // the last way of the list would fail.
    test_way near(11, 2,
                  {
                      {base.lon - 0.001f, base.lat + 0.0005f},
                      {base.lon + 0.001f, base.lat + 0.0005f}
    },
                  "", "B2");
    test_way far2(12, 3,
                  {
                      {base.lon + 0.004f, base.lat - 0.004f}
    },
                  "Other");
    for (test_way *t : {&far1, &near, &far2})
        ASSERT_EQ(map_way_add(&t->w, 0), 1);
    map_pos c{0, 0};
    char name[64] = "keep";
    int64_t id = 0;
    uint16_t sid = 0;
    ASSERT_EQ(map_way_findclosest(&base, &c, name, sizeof name, &id, &sid), 1);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(sid, 2);
    EXPECT_STREQ(name, "B2"); // no name: the reference stands in
    EXPECT_NEAR(c.lon, base.lon, 1e-5);
    EXPECT_NEAR(c.lat, base.lat + 0.0005f, 1e-5);

    // A cell without block and without tile file leaves every output alone.
    map_pos elsewhere{-40.0f, 10.0f};
    // These values, together with the "B2" left in name by the first call, serve as markers that a
    // failed search must not overwrite.
    map_pos c2{1, 2};
    int64_t id2 = 77;
    EXPECT_EQ(map_way_findclosest(&elsewhere, &c2, name, sizeof name, &id2, nullptr), 0);
    EXPECT_EQ(c2.lon, 1.0f);
    EXPECT_EQ(id2, 77);
    EXPECT_STREQ(name, "B2");
}

TEST_F(MapObjectTest, LengthOfAStretch) {
    test_way w(1, 0,
               {
                   {13.40f, 52.50f},
                   {13.41f, 52.50f},
                   {13.41f, 52.51f},
                   {13.42f, 52.51f},
                   {13.42f, 52.52f}
    });
    // Five points give four segments, 0-1 to 3-4, and their sum is the reference for the whole
    // way.
    float whole = 0;
    for (int i = 1; i < 5; i++)
        whole += map_getdistance(w.pts[i - 1], w.pts[i]);
    EXPECT_FLOAT_EQ(map_way_getlenght(&w.w, 3, 1), map_way_getlenght(&w.w, 1, 3));
    EXPECT_FLOAT_EQ(map_way_getlenght(&w.w, 1, 3),
                    map_getdistance(w.pts[1], w.pts[2]) + map_getdistance(w.pts[2], w.pts[3]));
    // A negative index in either place selects the whole way: -1 with 2 gives all four segments,
    // not the stretch from 0 to 2.
    EXPECT_FLOAT_EQ(map_way_getlenght(&w.w, -1, 2), whole);
    EXPECT_FLOAT_EQ(map_way_getlenght(&w.w, 0, -1), whole);
    // An index past the end is cut to the last point, so 99 acts as 4 here.
    EXPECT_FLOAT_EQ(map_way_getlenght(&w.w, 2, 99), map_way_getlenght(&w.w, 2, 4));
    EXPECT_EQ(map_way_getlenght(&w.w, 2, 2), 0.0f);
}

// The result counts the pieces of the first list, split at semicolons, that are found in the
// second. Order does not matter, nor does the blank after a semicolon, and "B 96" counts against
// the longer "B 96a". In the last row "A" and the empty piece make 2, while "B" is not found.
TEST_F(MapObjectTest, ReferenceMatch) {
    struct row {
        const char *a, *b;
        int want;
    } rows[] = {
        {"B 96; E 55", "E 55;B 96", 2},
        {"B 96",       "B 96a",     1},
        {"B 96;L 12",  "L 12",      1},
        {"B 96",       "A 7",       0},
        {"",           "B 96",      0},
        {"B 96",       "",          0},
        {nullptr,      "B 96",      0},
        {"A;;B",       "A",         2}, // the empty piece always counts
    };
    for (const row &r : rows) {
        // Only the first text may be null in this table; the second is appended to a string
        // directly and must be a real one.
        SCOPED_TRACE(std::string(r.a ? r.a : "(none)") + " / " + r.b);
        EXPECT_EQ(map_way_checkref(r.a, r.b), r.want);
    }
}

TEST_F(MapObjectTest, AddingReplacesTheSameKeyAndGrowsTheBlock) {
    map_pos base = cell_centre(15472, 18600);
    test_way first(5, 1,
                   {
                       base, {base.lon + 0.001f, base.lat}
    },
                   "First");
    // It has the key of the first way, id 5 and sid 1, but a longer name, so its record is larger
    // than the one it replaces.
    test_way second(5, 1,
                    {
                        base, {base.lon + 0.002f, base.lat}
    },
                    std::string(63, 'n').c_str());
    test_way other(5, 2, {base}, "Other sid");
    ASSERT_EQ(map_way_add(&first.w, 0), 1);
    map_hash *mh = map_hash_get(base.lon, base.lat, 0);
    ASSERT_NE(mh, nullptr);
    EXPECT_TRUE(mh->status & MAP_HASH_S_CHANGED);
    uint8_t *start = map_hash_data(mh);
    ASSERT_EQ(map_way_add(&other.w, 0), 1);
    ASSERT_EQ(map_way_add(&second.w, 0), 1);
    // An add may grow the block and so move it, which is why the pointer is fetched again instead
    // of reusing the earlier one.
    mh = map_hash_get(base.lon, base.lat, 0);
    EXPECT_EQ(mh->wayscnt, 2);
    ASSERT_NE(mh->ways, nullptr);
    EXPECT_EQ(mh->ways->sid, 2); // the replaced key moved to the end
    const map_way *w = mh->ways->next;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->sid, 1);
    EXPECT_EQ(std::string(w->name), std::string(63, 'n'));
    EXPECT_FLOAT_EQ(w->p[1].lon, base.lon + 0.002f);
    EXPECT_EQ(mh->ways->next->next, nullptr);
    // Dead space stays: three records were appended.
    EXPECT_EQ(map_hash_data(mh), start);
    // The sum includes the first way although the list no longer holds it: replacing unlinks a
    // record but does not give its bytes back.
    EXPECT_EQ(mh->free - start, map_way_getsize(&first.w) + map_way_getsize(&second.w) + map_way_getsize(&other.w));

    // Many more ways: the block is grown and keeps them all.
    for (int i = 0; i < 200; i++) {
        // Ids 100 to 299 are all new keys, so nothing is replaced and the count must be 2 + 200 =
        // 202.
        test_way t(100 + i, 0,
                   {
                       base, {base.lon, base.lat + 0.001f},
                        {base.lon, base.lat + 0.002f}
        },
                   "x");
        ASSERT_EQ(map_way_add(&t.w, 0), 1);
    }
    mh = map_hash_get(base.lon, base.lat, 0);
    EXPECT_EQ(mh->wayscnt, 202);
    int n = 0;
    // Walking the list checks the links against wayscnt, and every record must still start on a
    // multiple of 8 after the block has grown.
    for (map_way *x = mh->ways; x; x = x->next, n++)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 8, 0u);
    EXPECT_EQ(n, 202);
    EXPECT_LE(mh->free, map_hash_data(mh) + mh->datasize);

    // An object without points has no position to choose a cell by, so the add returns 0.
    test_way none(1, 0, {});
    EXPECT_EQ(map_way_add(&none.w, 0), 0);
    map_area a{};
    EXPECT_EQ(map_area_add(&a, 0), 0);
}

TEST_F(MapObjectTest, PlacesAndPoisCopyTheirTexts) {
    map_pos p = cell_centre(100, 200);
    // Texts that are not set stay null here and must come back as empty strings.
    map_place pl{};
    pl.pos = p;
    pl.id = 3;
    pl.num = 7;
    pl.text[1] = "Old Town";
    pl.text[3] = "Berlin";
    ASSERT_EQ(map_place_add(&pl, 0), 1);
    map_poi poi{};
    poi.pos = p;
    poi.id = 4;
    poi.text[0] = "Fuel";
    ASSERT_EQ(map_poi_add(&poi, 0), 1);
    pl.text[3] = "Changed"; // the block owns its copy
    map_hash *mh = map_hash_get(p.lon, p.lat, 0);
    ASSERT_NE(mh, nullptr);
    ASSERT_EQ(mh->placescnt, 1);
    const map_place *got = mh->places;
    EXPECT_STREQ(got->text[0], "");
    EXPECT_STREQ(got->text[1], "Old Town");
    EXPECT_STREQ(got->text[3], "Berlin");
    EXPECT_EQ(got->num, 7);
    // The 5 is one terminating zero for each text, empty ones included; 8 and 6 are the lengths of
    // "Old Town" and "Berlin".
    EXPECT_EQ(map_place_getsize(got), static_cast<int>(sizeof(map_place)) + 5 + 8 + 6);
    for (int i = 0; i < MAP_PLACE_TEXTCNT; i++) {
        // Empty texts are tested too: each pointer must lead into the used part of the block, not
        // to a string outside it.
        EXPECT_GE(reinterpret_cast<const uint8_t *>(got->text[i]), map_hash_data(mh));
        EXPECT_LT(reinterpret_cast<const uint8_t *>(got->text[i]), mh->free);
    }
    ASSERT_EQ(mh->poiscnt, 1);
    EXPECT_STREQ(mh->pois->text[0], "Fuel");
    EXPECT_STREQ(mh->pois->text[1], "");
    // The place before it ends 19 bytes past its fixed part, so the free position must be rounded
    // up, by 5 bytes to 24, before the record is placed.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mh->pois) % 8, 0u);
}

TEST_F(MapObjectTest, FindWayByKey) {
    map_pos base = cell_centre(15472, 18600);
    // Both ways have id 1 and differ only in sid, so a search by id alone could return the wrong
    // one.
    test_way a(1, 0, {base}), b(1, 1, {base});
    map_way_add(&a.w, 0);
    map_way_add(&b.w, 0);
    map_hash *mh = map_hash_get(base.lon, base.lat, 0);
    ASSERT_NE(map_way_find(mh, 1, 1), nullptr);
    EXPECT_EQ(map_way_find(mh, 1, 1)->sid, 1);
    EXPECT_EQ(map_way_find(mh, 1, 2), nullptr);
    EXPECT_EQ(map_way_find(nullptr, 1, 1), nullptr);
}

TEST_F(MapStoreTest, AWayOutsideItsBlocksCellIsRefusedAndTheBlockStaysAsItWas) {
    map_hash *mh = map_hash_alloc(4096);
    mh->pos = {1, 1};
    test_way w(1, 0, {cell_centre(2, 1)});
    // The cell must be compared before anything is copied or linked: the way belongs to cell (2,
    // 1), the block to (1, 1), and the checks below cover count, list, free position and changed
    // flag.
    uint8_t *free_before = mh->free;
    EXPECT_EQ(map_way_add_to_hash(mh, &w.w), 0);
    EXPECT_EQ(mh->wayscnt, 0);
    EXPECT_EQ(mh->ways, nullptr);
    EXPECT_EQ(mh->free, free_before);
    EXPECT_FALSE(mh->status & MAP_HASH_S_CHANGED);
    // The block was never entered in the table, so the test still owns it and has to release it.
    ml_free(mh);
}

} // namespace
