// The work lists and the reference-name table: the tie order of the sorted
// open lists, the ends of the list operations, growth, the refused insertion
// of a full list, and the groups of one road number.
#include "route_fixture.h"

namespace {

rtway entry(int64_t id, float prio, uint16_t sid = 0) {
    rtway e{};
    e.id = id;
    e.sid = sid;
    e.prio = prio;
    return e;
}

using RouteLists = RouteTest;

TEST_F(RouteLists, SortedListKeepsDescendingPrioAndPopsTheNewestOfEqualOnesFirst) {
    rtwaylist l{};
    // id encodes the order of insertion.
    rtway in[] = {entry(1, 5), entry(2, 3), entry(3, 7), entry(4, 3)};
    for (const rtway &e : in)
        rtl_addsorted(&l, &e);
    ASSERT_EQ(l.cnt, 4);
    const int64_t order[] = {3, 1, 2, 4}; // 7, 5, first 3, second 3
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(l.list[i].id, order[i]) << i;
    // Priority 0 goes to the end and is popped before everything else.
    rtway z = entry(5, 0);
    rtl_addsorted(&l, &z);
    rtway out{};
    const int64_t pops[] = {5, 4, 2, 1, 3};
    for (int64_t want : pops) {
        ASSERT_EQ(rtl_pop(&l, &out), 1);
        EXPECT_EQ(out.id, want);
    }
    out.id = 99;
    EXPECT_EQ(rtl_pop(&l, &out), 0);
    EXPECT_EQ(out.id, 99) << "an empty pop leaves the out entry alone";
    rtl_realloc(&l, 0);
}

TEST_F(RouteLists, DeleteFindAndPushesAtBothEnds) {
    rtwaylist l{};
    rtway a = entry(1, 0), b = entry(2, 0), c = entry(1, 0);
    rtl_lifo_push(&l, &a);
    rtl_lifo_push(&l, &b);
    rtl_fifo_push(&l, &c); // front: 1, 1, 2
    c.sid = 7;
    EXPECT_EQ(rtl_find(&l, &a), 1) << "the same way twice: the higher index";
    EXPECT_EQ(rtl_find(&l, &c), -1) << "another sid is another way";
    rtl_delete(&l, l.cnt); // out of range: nothing
    rtl_delete(&l, -1);
    EXPECT_EQ(l.cnt, 3);
    rtl_delete(&l, 2); // the last one
    ASSERT_EQ(l.cnt, 2);
    EXPECT_EQ(rtl_find(&l, &b), -1);
    rtl_realloc(&l, 1); // a smaller capacity cuts cnt
    EXPECT_EQ(l.cnt, 1);
    rtl_realloc(&l, 0);
    EXPECT_EQ(l.list, nullptr);
}

TEST_F(RouteLists, ListsGrowInStepsOf256AndAFullListRefusesInsteadOfEndingTheProcess) {
    rtwaylist l{};
    rtway e = entry(1, 1);
    for (int i = 0; i < 255; i++)
        rtl_lifo_push(&l, &e);
    EXPECT_EQ(l.max, 256);
    rtl_lifo_push(&l, &e);
    rtl_lifo_push(&l, &e);
    EXPECT_EQ(l.cnt, 257);
    EXPECT_EQ(l.max, 512);
    // At the last capacity the allocator's block limit allows, an insertion is refused.
    rtl_realloc(&l, RTL_MAX);
    l.cnt = RTL_MAX;
    rtl_addsorted(&l, &e);
    rtl_fifo_push(&l, &e);
    EXPECT_EQ(l.cnt, RTL_MAX);
    EXPECT_EQ(l.max, RTL_MAX);
    EXPECT_EQ(l.full, 1);
    rtl_realloc(&l, 0);
}

int live_records() {
    int live = 0;
    for (const ml_block &b : memory)
        live += b.pointer != nullptr;
    return live;
}

TEST_F(RouteLists, StateAllocAndFreeLeaveNoBlockBehind) {
    ml_stats before;
    ml_get_stats(&before);
    const int live_before = live_records();
    route_data *r = route_alloc(nullptr, ROUTE_WAYS_INIT, ROUTE_STACK_INIT);
    EXPECT_EQ(r->state, ROUTE_NONE);
    EXPECT_EQ(r->ways.max, 512);
    EXPECT_EQ(r->stack3.max, 256);
    EXPECT_EQ(r->route.max, 0);
    EXPECT_GE(r->refs.max, 128);
    map_way w{};
    w.id = 5;
    snprintf(w.ref, sizeof w.ref, "%s", "CG-1;CS-2");
    rtrl_addway(&r->refs, &w);
    rtway e = entry(5, 1);
    rtl_lifo_push(&r->route, &e);
    route_free(r);
    ml_stats after;
    ml_get_stats(&after);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(live_records(), live_before);
}

TEST_F(RouteLists, RefTextsSplitIntoNamesAndLinkedWaysShareAGroup) {
    rtreflist t{};
    rtrlrefs_alloc(&t, 128);
    map_waynode to2{
        0, {0, 0},
         2, 0, 0
    };
    map_way w1{}, w2{}, w3{};
    w1.id = 1;
    snprintf(w1.ref, sizeof w1.ref, "%s", "B 2;A 7");
    w2.id = 2;
    snprintf(w2.ref, sizeof w2.ref, "%s", "A7");
    w3.id = 3;
    snprintf(w3.ref, sizeof w3.ref, "%s", "A7");
    w1.n = &to2; // way 1 leads to way 2
    w1.n_cnt = 1;
    rtrl_addway(&t, &w2);
    rtrl_addway(&t, &w1);
    rtrl_addway(&t, &w3);
    rtrl_addway(&t, &w3); // listed already: nothing
    ASSERT_EQ(t.cnt, 2);
    EXPECT_STREQ(t.list[0].name, "A7");
    EXPECT_STREQ(t.list[1].name, "B2");
    const rtref &a7 = t.list[0];
    ASSERT_EQ(a7.ways_cnt, 3);
    EXPECT_EQ(a7.ways[0].grp, 1);
    EXPECT_EQ(a7.ways[1].grp, 1) << "way 1 touches way 2";
    EXPECT_EQ(a7.ways[2].grp, 2) << "way 3 touches neither";

    // ";;" adds the empty name; a 63-character name is kept, the rest of an overlong one dropped.
    map_way w4{};
    w4.id = 4;
    std::string longref(70, 'x');
    snprintf(w4.ref, sizeof w4.ref, "%s", ("Q;;" + longref).c_str());
    rtrl_addway(&t, &w4);
    ASSERT_EQ(t.cnt, 5);
    EXPECT_STREQ(t.list[2].name, "Q");
    EXPECT_STREQ(t.list[3].name, "");
    EXPECT_EQ(strlen(t.list[4].name), 60u) << "the ref field holds 63 characters, 3 of them for Q;;";
    rtrlrefs_alloc(&t, 0);
    EXPECT_EQ(t.list, nullptr);
}

} // namespace
