// Cell records: the writer and the reader against a record assembled byte by
// byte here (not with the writer), round trips, and damaged records.
#include "map_testutil.h"
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An independent little-endian byte builder for fixtures.
struct bytes {
    std::string s;
    // Each builder method returns the object itself, so a chain of calls reads in the order of the
    // bytes in the record.
    bytes &u8(uint8_t v) {
        s += static_cast<char>(v);
        return *this;
    }
    bytes &u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
    // The value is made unsigned before shifting, so no sign bits are drawn in: -5 becomes fb ff
    // ff ff.
    bytes &i32(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        return u8(u & 0xff).u8((u >> 8) & 0xff).u8((u >> 16) & 0xff).u8(u >> 24);
    }
    // The low half goes first, which together with i32 gives eight little-endian bytes.
    bytes &i64(int64_t v) {
        uint64_t u = static_cast<uint64_t>(v);
        return i32(static_cast<int32_t>(u & 0xffffffffu)).i32(static_cast<int32_t>(u >> 32));
    }
    // The bits of the float are copied unchanged, so a value read back can be compared exactly.
    bytes &f32(float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return i32(static_cast<int32_t>(u));
    }
    // append stops before the terminator of t, so the zero byte is added separately. Text counts
    // in the head include this byte.
    bytes &str(const char *t) {
        s.append(t);
        s += '\0';
        return *this;
    }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(s.data()); }
    int size() const { return static_cast<int>(s.size()); }
};

// Two ways (the first with two nodes), one area, one place, one POI.
bytes fixture_record() {
    bytes b;
    // The head lists POIs before places, but the body below stores places before POIs. Mixing up
    // the two orders would swap their counts.
    b.i32(2).i32(1).i32(1).i32(1); // ways, areas, POIs, places
    b.i32(2).i32(3 + 1 + 4);       // nodes, points (ways 3 + 1, area 4)
    // text bytes: ways 2+4+3 and 2+0+0, place 5+6+2, POI 2+4
    b.i32((2 + 4 + 3) + 2 + (5 + 6 + 2) + (2 + 4));
    // way 1: id -5 (negative ids exist in edited data), sid 65535
    b.i64(-5).u16(65535).u8(7).u8(0x81).str("Main").str("B96");
    // Counts of nodes and points come before both lists, because the reader needs them to know
    // where each list ends.
    b.i32(2).i32(3);
    // A node takes 26 bytes: position 8, to_id 8, to_sid 2, to_pnr 4 and pnr 4. The target's point
    // number comes before the way's own, here 4 and then 0.
    b.f32(13.40f).f32(52.50f).i64(1234567890123LL).u16(2).i32(4).i32(0);
    b.f32(13.41f).f32(52.51f).i64(-5).u16(65535).i32(2).i32(2);
    b.f32(13.40f).f32(52.50f).f32(13.405f).f32(52.505f).f32(13.41f).f32(52.51f);
    // way 2: no texts, no nodes, one point
    b.i64(42).u16(0).u8(1).u8(0).str("").str("").i32(0).i32(1).f32(13.402f).f32(52.503f);
    // area
    b.i64(900).u8(12).u8(3).i32(4);
    b.f32(13.40f).f32(52.50f).f32(13.41f).f32(52.50f).f32(13.41f).f32(52.51f).f32(13.40f).f32(52.51f);
    // place: texts 0..4 = "", "", "", "Berlin", "de"
    b.f32(13.404f).f32(52.506f).i64(77).u8(4).i32(-3).str("").str("").str("").str("Berlin").str("de");
    // POI
    b.f32(13.403f).f32(52.507f).i64(88).u8(200).str("Cafe").str("");
    return b;
}

TEST_F(MapStoreTest, ReaderBuildsTheObjectsOfAByteFixture) {
    bytes b = fixture_record();
    map_hash *mh = map_ls_data2hash(b.data(), b.size());
    ASSERT_NE(mh, nullptr);
    EXPECT_EQ(mh->status & MAP_HASH_S_CHANGED, 0);
    EXPECT_EQ(mh->pos.x, 0);
    ASSERT_EQ(mh->wayscnt, 2);
    const map_way *w = mh->ways;
    EXPECT_EQ(w->id, -5);
    EXPECT_EQ(w->sid, 65535);
    EXPECT_EQ(w->type, 7);
    EXPECT_EQ(w->flags, 0x81);
    EXPECT_STREQ(w->name, "Main");
    EXPECT_STREQ(w->ref, "B96");
    ASSERT_EQ(w->n_cnt, 2);
    ASSERT_EQ(w->p_cnt, 3);
    EXPECT_FLOAT_EQ(w->n[0].pos.lon, 13.40f);
    EXPECT_EQ(w->n[0].to_id, 1234567890123LL);
    EXPECT_EQ(w->n[0].to_sid, 2);
    EXPECT_EQ(w->n[0].to_pnr, 4);
    EXPECT_EQ(w->n[0].pnr, 0);
    EXPECT_EQ(w->n[1].pnr, 2);
    EXPECT_EQ(w->n[1].to_pnr, 2);
    EXPECT_FLOAT_EQ(w->p[1].lon, 13.405f);
    EXPECT_FLOAT_EQ(w->p[2].lat, 52.51f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 8, 0u);
    const map_way *w2 = w->next;
    ASSERT_NE(w2, nullptr);
    EXPECT_EQ(w2->id, 42);
    EXPECT_STREQ(w2->name, "");
    EXPECT_EQ(w2->p_cnt, 1);
    EXPECT_EQ(w2->next, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w2) % 8, 0u);
    ASSERT_EQ(mh->areascnt, 1);
    EXPECT_EQ(mh->areas->id, 900);
    EXPECT_EQ(mh->areas->type, 12);
    EXPECT_EQ(mh->areas->flags, 3);
    EXPECT_EQ(mh->areas->p_cnt, 4);
    EXPECT_FLOAT_EQ(mh->areas->p[3].lat, 52.51f);
    ASSERT_EQ(mh->placescnt, 1);
    const map_place *pl = mh->places;
    EXPECT_EQ(pl->id, 77);
    EXPECT_EQ(pl->type, 4);
    EXPECT_EQ(pl->num, -3);
    EXPECT_FLOAT_EQ(pl->pos.lat, 52.506f);
    EXPECT_STREQ(pl->text[0], "");
    EXPECT_STREQ(pl->text[3], "Berlin");
    EXPECT_STREQ(pl->text[4], "de");
    ASSERT_EQ(mh->poiscnt, 1);
    EXPECT_EQ(mh->pois->id, 88);
    EXPECT_EQ(mh->pois->type, 200);
    EXPECT_STREQ(mh->pois->text[0], "Cafe");
    EXPECT_STREQ(mh->pois->text[1], "");
    // Every record lies inside the block's used data area.
    const uint8_t *lo = map_hash_data(mh);
    for (const uint8_t *p :
         {reinterpret_cast<const uint8_t *>(w2->p + 1), reinterpret_cast<const uint8_t *>(pl->text[4]),
          reinterpret_cast<const uint8_t *>(mh->pois->text[1])}) {
        EXPECT_GE(p, lo);
        EXPECT_LE(p, mh->free);
    }
    EXPECT_LE(mh->free, lo + mh->datasize);

    // The writer reproduces the fixture byte for byte.
    int size = 0;
    const uint8_t *out = map_ls_hash2data(mh, &size);
    ASSERT_EQ(size, b.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), size), b.s);
    ml_free(mh);
}

TEST_F(MapStoreTest, SmallRecordsAndTheirExactBytes) {
    // An empty block is a head of zeros and reads back empty.
    map_hash *empty = map_hash_alloc(64);
    int size = 0;
    const uint8_t *out = map_ls_hash2data(empty, &size);
    // The head is seven counts of 4 bytes, 28 in total, and an empty block has no body.
    ASSERT_EQ(size, 28);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), 28), std::string(28, '\0'));
    map_hash *back = map_ls_data2hash(out, size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->wayscnt + back->areascnt + back->placescnt + back->poiscnt, 0);
    EXPECT_EQ(back->ways, nullptr);
    ml_free(back);
    ml_free(empty);

    // A place without texts: five zero bytes, back as five empty texts.
    map_hash *mh = map_hash_alloc(512);
    // The braces set all fields to zero, so the place has no text pointers when it is added.
    map_place pl{};
    pl.pos = {13.4f, 52.5f};
    pl.id = 9;
    pl.type = 2;
    pl.num = 100000;
    map_place_add_to_hash(mh, &pl);
    out = map_ls_hash2data(mh, &size);
    bytes want;
    // Only the fourth count, places, is set, and the last count is 5 because each missing text
    // still takes its terminator.
    want.i32(0).i32(0).i32(0).i32(1).i32(0).i32(0).i32(5);
    // The record is 28 + 8 + 8 + 1 + 4 + 5 = 54 bytes long. 100000 does not fit in 16 bits, so num
    // has to keep all four of its bytes.
    want.f32(13.4f).f32(52.5f).i64(9).u8(2).i32(100000).u8(0).u8(0).u8(0).u8(0).u8(0);
    ASSERT_EQ(size, want.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), size), want.s);
    back = map_ls_data2hash(out, size);
    ASSERT_NE(back, nullptr);
    for (int i = 0; i < MAP_PLACE_TEXTCNT; i++)
        EXPECT_STREQ(back->places->text[i], "");
    ml_free(back);
    ml_free(mh);
}

// Every length of a name and a reference, at the end of the record (where
// fewer bytes follow than a field holds) and inside it.
TEST_F(MapStoreTest, NamesOfEveryLengthReadBackWhole) {
    for (int len = 0; len <= 70; len++) {
        SCOPED_TRACE(len);
        // The two lengths always add up to 70, so the text count in the head is 72 in every round
        // while the border between the texts moves.
        std::string name(static_cast<size_t>(len), 'n'), ref(static_cast<size_t>(70 - len), 'r');
        // With last set there are no points, and only the two 4-byte counts follow the texts. At
        // length 70 the empty reference then has 9 bytes left before the end of the record, far
        // fewer than a 64-byte field.
        for (bool last : {false, true}) {
            bytes b;
            b.i32(1).i32(0).i32(0).i32(0).i32(0).i32(last ? 0 : 1).i32(2 + 70);
            b.i64(1).u16(0).u8(0).u8(0).str(name.c_str()).str(ref.c_str()).i32(0).i32(last ? 0 : 1);
            if (!last)
                b.f32(1).f32(1);
            map_hash *mh = map_ls_data2hash(b.data(), b.size());
            ASSERT_NE(mh, nullptr);
            // Up to 63 characters come back unchanged and longer texts are cut. Short names are
            // paired with long references, so the cut is tested on both fields.
            EXPECT_EQ(std::string(mh->ways->name), name.substr(0, 63));
            EXPECT_EQ(std::string(mh->ways->ref), ref.substr(0, 63));
            ml_free(mh);
        }
    }
}

// A name and a reference that end together within 64 bytes, with the rest of
// the record behind them: lengths around 16, 32 and where both terminators
// just fit into 64 bytes or just miss them. The points behind show that the
// cursor moved exactly past both texts.
TEST_F(MapStoreTest, NameAndRefPairsInsideTheRecordReadBackWhole) {
    for (int l1 = 0; l1 <= 63; l1++) {
        // Both texts with their terminators take l1 + l2 + 2 bytes. The last four lengths make
        // that 63, 64, 65 and 66, so 62 - l1 just fits into 64 bytes and 63 - l1 misses by one.
        for (int l2 : {0, 1, 15, 16, 31, 32, 33, 61 - l1, 62 - l1, 63 - l1, 64 - l1}) {
            // For l1 of 62 and 63 some of the differences are negative and describe no text.
            if (l2 < 0)
                continue;
            SCOPED_TRACE(testing::Message() << l1 << " + " << l2);
            std::string name(static_cast<size_t>(l1), 'n'), ref(static_cast<size_t>(l2), 'r');
            bytes b;
            // The 13 points add 104 bytes behind the texts, so even two empty texts are followed
            // by more than 64 bytes.
            b.i32(1).i32(0).i32(0).i32(0).i32(0).i32(13).i32(2 + l1 + l2);
            b.i64(9).u16(3).u8(4).u8(5).str(name.c_str()).str(ref.c_str()).i32(0).i32(13);
            for (int k = 0; k < 13; k++)
                b.f32(static_cast<float>(k)).f32(static_cast<float>(-k));
            map_hash *mh = map_ls_data2hash(b.data(), b.size());
            ASSERT_NE(mh, nullptr);
            const map_way *w = mh->ways;
            EXPECT_EQ(w->id, 9);
            EXPECT_EQ(w->sid, 3);
            EXPECT_EQ(w->type, 4);
            EXPECT_EQ(w->flags, 5);
            // Only the pair of 0 and 64 is cut here; all other lengths are at most 63.
            EXPECT_EQ(std::string(w->name), name.substr(0, 63));
            EXPECT_EQ(std::string(w->ref), ref.substr(0, 63));
            ASSERT_EQ(w->p_cnt, 13);
            // The last point is (12, -12). A cursor off by a single byte would assemble these
            // floats from the wrong bytes.
            EXPECT_EQ(w->p[12].lon, 12.0f);
            EXPECT_EQ(w->p[12].lat, -12.0f);
            ml_free(mh);
        }
    }
}

// Place and POI texts of every length from 0 to 70, in the first and the
// last slot, with the POI behind the place (so that the record goes on past
// the texts) and with the text last in the record: each comes back whole, and
// the texts behind it show that the cursor moved exactly past it. One text
// byte less in the head is refused.
TEST_F(MapStoreTest, PlaceAndPoiTextsOfEveryLengthReadBackWhole) {
    for (int len = 0; len <= 70; len++) {
        const std::string t(static_cast<size_t>(len), 't');
        for (int slot : {0, MAP_PLACE_TEXTCNT - 1}) {
            SCOPED_TRACE(testing::Message() << "length " << len << ", slot " << slot);
            std::string texts[MAP_PLACE_TEXTCNT] = {"a", "bb", "ccc", "Berlin", "de"};
            texts[slot] = t;
            int text_bytes = MAP_PLACE_TEXTCNT + MAP_POI_TEXTCNT + 4 + len;
            for (const std::string &x : texts)
                text_bytes += static_cast<int>(x.size());
            for (bool short_head : {false, true}) {
                bytes b;
                b.i32(0).i32(0).i32(1).i32(1).i32(0).i32(0).i32(text_bytes - (short_head ? 1 : 0));
                b.f32(1.5f).f32(2.5f).i64(77).u8(4).i32(-3);
                for (const std::string &x : texts)
                    b.str(x.c_str());
                b.f32(3.5f).f32(4.5f).i64(88).u8(200).str("Cafe").str(t.c_str());
                map_ls_error err{};
                map_hash *mh = map_ls_data2hash_err(b.data(), b.size(), &err);
                if (short_head) {
                    EXPECT_EQ(mh, nullptr);
                    EXPECT_NE(strstr(err.why, "POI texts exceed"), nullptr) << err.why;
                    continue;
                }
                ASSERT_NE(mh, nullptr) << err.why;
                const map_place *pl = mh->places;
                ASSERT_NE(pl, nullptr);
                EXPECT_EQ(pl->id, 77);
                EXPECT_EQ(pl->num, -3);
                for (int k = 0; k < MAP_PLACE_TEXTCNT; k++)
                    EXPECT_EQ(std::string(pl->text[k]), texts[k]) << "text " << k;
                const map_poi *po = mh->pois;
                ASSERT_NE(po, nullptr);
                EXPECT_EQ(po->pos.lon, 3.5f);
                EXPECT_EQ(po->id, 88);
                EXPECT_EQ(po->type, 200);
                EXPECT_EQ(std::string(po->text[0]), "Cafe");
                EXPECT_EQ(std::string(po->text[1]), t);
                // The texts end the POI: the block is used up to the last terminator.
                EXPECT_EQ(mh->free, reinterpret_cast<const uint8_t *>(po->text[1]) + len + 1);
                ml_free(mh);
            }
        }
    }
}

TEST_F(MapStoreTest, LongNamesAreCutTo63Characters) {
    std::string n63(63, 'a'), n70(70, 'b');
    bytes b;
    // The text count covers the bytes in the record, 2 + 63 + 2 + 70 = 137, and not the shorter
    // texts left after cutting.
    b.i32(2).i32(0).i32(0).i32(0).i32(0).i32(2).i32(2 + 63 + 2 + 70);
    b.i64(1).u16(0).u8(0).u8(0).str(n63.c_str()).str("").i32(0).i32(1).f32(1).f32(1);
    b.i64(2).u16(0).u8(0).u8(0).str("").str(n70.c_str()).i32(0).i32(1).f32(1).f32(1);
    map_hash *mh = map_ls_data2hash(b.data(), b.size());
    ASSERT_NE(mh, nullptr);
    EXPECT_EQ(std::string(mh->ways->name), n63);
    // The cut applies to the object only. The reader still has to step over all 70 characters to
    // find the counts and the point behind them.
    EXPECT_EQ(std::string(mh->ways->next->ref), std::string(63, 'b'));
    ml_free(mh);
}

TEST_F(MapStoreTest, AreasComeBackOrderedByTypeStableWithinAType) {
    struct row {
        std::vector<int> types;
        std::vector<int> want_ids; // ids are the record order 0, 1, ...
    } rows[] = {
        {{3, 1, 2},    {1, 2, 0}   },
        {{2, 1, 2, 1}, {1, 3, 0, 2}},
        {{5},          {0}         },
        {{1, 1, 1},    {0, 1, 2}   },
        {{9, 8, 7, 6}, {3, 2, 1, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.types));
        map_hash *mh = map_hash_alloc(4096);
        map_pos pts[1] = {
            {1, 1}
        };
        for (size_t i = 0; i < r.types.size(); i++) {
            map_area a{};
            a.id = static_cast<int64_t>(i);
            a.type = static_cast<uint8_t>(r.types[i]);
            a.p = pts;
            a.p_cnt = 1;
            map_area_add_to_hash(mh, &a);
        }
        int size = 0;
        const uint8_t *out = map_ls_hash2data(mh, &size);
        map_hash *back = map_ls_data2hash(out, size);
        ASSERT_NE(back, nullptr);
        std::vector<int> got;
        for (map_area *a = back->areas; a; a = a->next)
            got.push_back(static_cast<int>(a->id));
        EXPECT_EQ(got, r.want_ids);
        EXPECT_EQ(back->areascnt, static_cast<int>(r.types.size()));
        ml_free(back);
        ml_free(mh);
    }
}

TEST_F(MapStoreTest, RoundTripOfARealisticCell) {
    // The block is made large enough for all 300 ways in advance, since they are added to it
    // directly.
    map_hash *mh = map_hash_alloc(1 << 20);
    map_pos base = cell_centre(15472, 18600);
    mh->pos = {15472, 18600};
    for (int i = 0; i < 300; i++) {
        std::vector<map_pos> pts;
        for (int k = 0; k < 2 + i % 9; k++)
            pts.push_back({base.lon + 0.0001f * k, base.lat + 0.00005f * (i % 50)});
        std::string name = "Street " + std::to_string(i);
        test_way tw(1000 + i, static_cast<uint16_t>(i % 3), pts, name.c_str(), i % 4 ? "" : "L 12; B 2",
                    static_cast<uint8_t>(i % 20), static_cast<uint8_t>(i));
        // Ways get 0 to 3 nodes in turn, 450 in all. The remainder keeps the index valid where a
        // way has fewer points than nodes: way 27 has two points, so its third node sits on point
        // 0 again.
        for (int k = 0; k < i % 4; k++)
            tw.node(k % static_cast<int>(pts.size()), pts[k % pts.size()], 5000 + k, 0, k);
        map_way_add_to_hash(mh, &tw.w);
    }
    // The total is counted from the list itself and compared with the fifth count of the head, at
    // byte 16.
    int nodes = 0;
    for (map_way *w = mh->ways; w; w = w->next)
        nodes += w->n_cnt;
    int size = 0;
    const uint8_t *out = map_ls_hash2data(mh, &size);
    int32_t head_nodes;
    memcpy(&head_nodes, out + 16, 4);
    EXPECT_EQ(head_nodes, nodes);
    // The record is copied out of the writer's memory, so the reader works on bytes that belong to
    // the test.
    std::string copy(reinterpret_cast<const char *>(out), size);
    map_hash *back = map_ls_data2hash(reinterpret_cast<const uint8_t *>(copy.data()), size);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->wayscnt, 300);
    const map_way *a = mh->ways, *b = back->ways;
    for (; a && b; a = a->next, b = b->next) {
        ASSERT_EQ(a->id, b->id);
        EXPECT_EQ(a->sid, b->sid);
        EXPECT_EQ(a->type, b->type);
        EXPECT_EQ(a->flags, b->flags);
        EXPECT_STREQ(a->name, b->name);
        EXPECT_STREQ(a->ref, b->ref);
        ASSERT_EQ(a->p_cnt, b->p_cnt);
        ASSERT_EQ(a->n_cnt, b->n_cnt);
        EXPECT_EQ(memcmp(a->p, b->p, sizeof(map_pos) * a->p_cnt), 0);
        // Nodes are compared field by field, because a struct of fields of different sizes can
        // contain padding with arbitrary bytes.
        for (int k = 0; k < a->n_cnt; k++) {
            EXPECT_EQ(a->n[k].pnr, b->n[k].pnr);
            EXPECT_EQ(a->n[k].to_id, b->n[k].to_id);
            EXPECT_EQ(a->n[k].to_sid, b->n[k].to_sid);
            EXPECT_EQ(a->n[k].to_pnr, b->n[k].to_pnr);
            EXPECT_EQ(a->n[k].pos.lon, b->n[k].pos.lon);
        }
    }
    // The loop ends at the shorter list, so both pointers have to be null for the lists to be
    // equally long.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    // The reader needs no more than the capacity computed from the counts.
    EXPECT_LE(back->free, map_hash_data(back) + back->datasize);
    ml_free(back);
    ml_free(mh);
}

TEST_F(MapStoreTest, WriterCountsWhatItWroteWhenAListOutrunsItsCount) {
    map_hash *mh = map_hash_alloc(4096);
    mh->pos = map_pos2ipos({1, 1});
    test_way a(1, 0,
               {
                   {1, 1}
    }),
        b(2, 0, {{1, 1}});
    map_way_add_to_hash(mh, &a.w);
    map_way_add_to_hash(mh, &b.w);
    mh->wayscnt = 1; // the list holds two
    int size = 0;
    const uint8_t *out = map_ls_hash2data(mh, &size);
    map_hash *back = map_ls_data2hash(out, size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->wayscnt, 1);
    EXPECT_EQ(back->ways->id, 1);
    EXPECT_EQ(back->ways->next, nullptr);
    ml_free(back);
    ml_free(mh);
}

TEST_F(MapStoreTest, DamagedRecordsBuildNoBlockAndLeakNothing) {
    bytes good = fixture_record();
    ml_stats before;
    ml_get_stats(&before);
    // Every truncation of a valid record is refused.
    for (int len = 0; len < good.size(); len++) {
        map_ls_error err{};
        map_hash *mh = map_ls_data2hash_err(good.data(), len, &err);
        EXPECT_EQ(mh, nullptr) << "length " << len;
        EXPECT_NE(err.why[0], 0);
        EXPECT_LE(err.offset, len);
    }
    struct row {
        const char *what;
        int offset; // where to patch
        std::string patch;
        const char *why; // part of the reason
        int at;          // the offset the reader names, -1: not checked
    } rows[] = {
        {"negative way count",               0,                             bytes().i32(-1).s,         "negative",         0 },
        {"way count far beyond the record",  0,                             bytes().i32(0x7fffffff).s, "promise more",     0 },
        {"fewer text bytes than the body",   24,                            bytes().i32(3).s,          "exceed",           -1},
        {"fewer nodes than the first way",   16,                            bytes().i32(1).s,          "exceed",           -1},
        {"node point index past the points", 28 + 12 + 5 + 4 + 8 + 26 + 22, bytes().i32(3).s,          "node point index",
         28 + 12 + 5 + 4 + 8 + 26 + 22                                                                                       },
        {"negative node point index",        28 + 12 + 5 + 4 + 8 + 22,      bytes().i32(-1).s,         "node point index",
         28 + 12 + 5 + 4 + 8 + 22                                                                                            },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string bad = good.s;
        bad.replace(static_cast<size_t>(r.offset), r.patch.size(), r.patch);
        map_ls_error err{};
        map_hash *mh =
            map_ls_data2hash_err(reinterpret_cast<const uint8_t *>(bad.data()), static_cast<int>(bad.size()), &err);
        EXPECT_EQ(mh, nullptr);
        EXPECT_NE(strstr(err.why, r.why), nullptr) << err.why;
        if (r.at >= 0) {
            EXPECT_EQ(err.offset, r.at);
        }
    }
    // A name without a terminator at the end of the record.
    bytes b;
    b.i32(1).i32(0).i32(0).i32(0).i32(0).i32(0).i32(2);
    b.i64(1).u16(0).u8(0).u8(0);
    b.s += "unterminated";
    map_ls_error err{};
    EXPECT_EQ(map_ls_data2hash_err(b.data(), b.size(), &err), nullptr);
    EXPECT_NE(strstr(err.why, "no terminator in a way name"), nullptr) << err.why;
    EXPECT_EQ(err.offset, 40);
    ml_stats after;
    ml_get_stats(&after);
    EXPECT_EQ(after.blocks, before.blocks);
}

// The node, point and text counts of the head only size the block: a head
// that promises more than the body uses loads the same objects, in a block no
// larger than the body could ever need.
TEST_F(MapStoreTest, HeadCountsAboveWhatTheBodyUsesStillLoad) {
    bytes good = fixture_record();
    map_hash *want = map_ls_data2hash(good.data(), good.size());
    ASSERT_NE(want, nullptr);
    struct row {
        const char *what;
        int offset;
        std::string patch;
    } rows[] = {
        {"one point more",                        20, bytes().i32(9).s                                         },
        {"far more points than the record holds", 20, bytes().i32(1 << 28).s                                   },
        {"more nodes",                            16, bytes().i32(40).s                                        },
        {"more text bytes than the body",         24, bytes().i32(10000).s                                     },
        {"every count at its maximum",            16, bytes().i32(0x7fffffff).i32(0x7fffffff).i32(0x7fffffff).s},
    };
    int body = good.size() - MAP_LS_RECORDHEAD;
    int bound = map_hash_calc_size(2, 1, 1, 1, body / 8, body / 26, body);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string over = good.s;
        over.replace(static_cast<size_t>(r.offset), r.patch.size(), r.patch);
        map_ls_error err{};
        map_hash *mh =
            map_ls_data2hash_err(reinterpret_cast<const uint8_t *>(over.data()), static_cast<int>(over.size()), &err);
        ASSERT_NE(mh, nullptr) << err.why;
        EXPECT_LE(mh->datasize, bound);
        // The same objects: their record is byte for byte the one read.
        int size = 0;
        const uint8_t *out = map_ls_hash2data(mh, &size);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(size)), good.s);
        ml_free(mh);
    }
    ml_free(want);
}

// Every real cell of the sample map: the areas come out ordered by type, equal
// types in their record order (found here by walking the record's bytes
// independently of the reader), with prev mirroring the list.
TEST_F(MapStoreTest, SampleCellsKeepTheStableTypeOrderOfTheirAreas) {
    std::string file = read_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/mlon187lat223.mapdata");
    ASSERT_GE(file.size(), static_cast<size_t>(MAP_LS_HEADERSIZE));
    // The arrays are static because tables with an entry for every cell are large for the stack.
    static map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
    map_ls_header_unpack(reinterpret_cast<const uint8_t *>(file.data()), cells, freelist);
    int records = 0, areas = 0;
    for (const map_lsentry &e : cells) {
        if (e.pos == 0)
            continue;
        records++;
        const uint8_t *rec = reinterpret_cast<const uint8_t *>(file.data()) + e.pos;
        // Numbers in the record are not aligned, since texts of any length precede them, so they
        // are copied out and not read through an int pointer.
        auto i32 = [&](size_t at) {
            int32_t v;
            memcpy(&v, rec + at, 4);
            return v;
        };
        // Skip the ways: fixed 12 bytes, two texts, two counts, nodes, points.
        size_t at = MAP_LS_RECORDHEAD;
        for (int w = 0; w < i32(0); w++) {
            at += 12;
            at += strlen(reinterpret_cast<const char *>(rec + at)) + 1;
            at += strlen(reinterpret_cast<const char *>(rec + at)) + 1;
            // The right side is evaluated before at changes, so i32(at) is still the node count
            // and i32(at + 4) the point count.
            at += 8 + 26 * static_cast<size_t>(i32(at)) + 8 * static_cast<size_t>(i32(at + 4));
        }
        std::vector<std::pair<int, int64_t>> order; // (type, id) in record order
        for (int a = 0; a < i32(4); a++) {
            int64_t id;
            memcpy(&id, rec + at, 8);
            order.push_back({rec[at + 8], id});
            // An area has 14 fixed bytes: id 8, type 1, flags 1 and the point count 4, which
            // therefore sits at offset 10. Its points follow with 8 bytes each.
            at += 14 + 8 * static_cast<size_t>(i32(at + 10));
        }
        // Only the types are compared. Comparing whole pairs would order equal types by id and
        // lose the record order that is expected here.
        std::stable_sort(order.begin(), order.end(), [](auto &x, auto &y) { return x.first < y.first; });
        map_hash *mh = map_ls_data2hash(rec, e.size);
        ASSERT_NE(mh, nullptr);
        std::vector<std::pair<int, int64_t>> got;
        const map_area *prev = nullptr;
        for (const map_area *a = mh->areas; a; a = a->next) {
            // prev holds the area visited before, so the first area has to have a null prev and
            // each later one has to point back to its predecessor.
            EXPECT_EQ(a->prev, prev);
            prev = a;
            got.push_back({a->type, a->id});
        }
        EXPECT_EQ(got, order);
        areas += static_cast<int>(got.size());
        ml_free(mh);
    }
    EXPECT_EQ(records, 78); // the cells of the sample, the sea's included
    // The lower limit makes sure that the order was checked on many areas and did not pass on
    // empty lists.
    EXPECT_GT(areas, 1000);
}

TEST(MapTileNames, CellOfAPositionNamesItsTileAndNumber) {
    config_reset();
    snprintf(datapath, sizeof datapath, "/data/");
    map_ipos ip = map_pos2ipos({13.4f, 52.5f});
    EXPECT_EQ(ip.x, 15472);
    EXPECT_EQ(ip.y, 18600);
    char buf[MAP_LS_FNAMELEN];
    map_ls_get_filename_only(buf, sizeof buf, ip.x, ip.y);
    EXPECT_STREQ(buf, "mlon193lat232.mapdata");
    map_ls_get_filename(buf, sizeof buf, ip.x, ip.y);
    EXPECT_STREQ(buf, "/data/mlon193lat232.mapdata");
    map_ls_get_filename(buf, 10, ip.x, ip.y);
    EXPECT_STREQ(buf, "/data/mlo");
    EXPECT_EQ(map_ls_cellnr(ip.x, ip.y), 2600);
    EXPECT_EQ(map_ls_cellnr(79, 79), 6399);
    // The names are those snprintf writes, for any cell and any room, up to
    // a data directory as long as a directory field holds.
    const std::string long_dir = "/" + std::string(CONFIG_PATHLEN - 3, 'd') + "/";
    for (const std::string &dir : {std::string("/data/"), std::string(""), long_dir}) {
        snprintf(datapath, sizeof datapath, "%s", dir.c_str());
        const int cells[][2] = {
            {0,       0      },
            {79,      80     },
            {28799,   28799  },
            {-1,      -81    },
            {INT_MAX, INT_MIN},
            {15472,   18600  }
        };
        for (const auto &c : cells)
            for (int room : {1, 2, 10, 22, 27, MAP_LS_FNAMELEN}) {
                SCOPED_TRACE(dir + " " + std::to_string(c[0]) + "," + std::to_string(c[1]) + " room " +
                             std::to_string(room));
                char want[MAP_LS_FNAMELEN], got[MAP_LS_FNAMELEN];
                memset(got, 'x', sizeof got);
                snprintf(want, static_cast<size_t>(room), "%smlon%dlat%d.mapdata", datapath, c[0] / MAP_LSHASHFACTOR,
                         c[1] / MAP_LSHASHFACTOR);
                map_ls_get_filename(got, room, c[0], c[1]);
                EXPECT_STREQ(got, want);
                snprintf(want, static_cast<size_t>(room), "mlon%dlat%d.mapdata", c[0] / MAP_LSHASHFACTOR,
                         c[1] / MAP_LSHASHFACTOR);
                map_ls_get_filename_only(got, room, c[0], c[1]);
                EXPECT_STREQ(got, want);
            }
    }
    config_reset();
}

} // namespace
