// The search on small hand-built road networks: the choice among the three
// open lists, the priority, the expansion's one-way and same-way rules, the
// classes of ways it does not expand, and the chain that comes out of it.
#include "route_fixture.h"

#include <cmath>
#include <random>

namespace {

rtway entry(int64_t id, float prio) {
    rtway e{};
    e.id = id;
    e.prio = prio;
    return e;
}

using RouteCalc = RouteTest;

TEST_F(RouteCalc, ThreeListChoice) {
    struct row {
        const char *what;
        float p1, p2, p3; // -1: the list is empty
        int64_t want;     // entry ids are 1, 2, 3 after their list
    } rows[] = {
        {"p1 10 p2 4: 10/2 > 4",                          10, 4,  -1, 2},
        {"p1 10 p2 6",                                    10, 6,  -1, 1},
        {"no stack1, p2 10 p3 4",                         -1, 10, 4,  3},
        {"no stack1, p2 10 p3 6",                         -1, 10, 6,  2},
        {"p1 10, no stack2, p3 14: 15 > 14",              10, -1, 14, 3},
        {"p1 10, no stack2, p3 16",                       10, -1, 16, 1},
        {"all three: p2 / 3 > p3 wins, p1 not looked at", 1,  9,  2,  3},
        {"only stack3",                                   -1, -1, 50, 3},
        {"priority 0 first, stack1 before stack3",        0,  1,  0,  1},
        {"priority 0 in stack3",                          10, 4,  0,  3},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        route_data *r = route_alloc(nullptr, 16, 16);
        r->onway_id = 77;
        if (c.p1 >= 0) {
            rtway e = entry(1, c.p1);
            rtl_addsorted(&r->stack1, &e);
        }
        if (c.p2 >= 0) {
            rtway e = entry(2, c.p2);
            rtl_addsorted(&r->stack2, &e);
        }
        if (c.p3 >= 0) {
            rtway e = entry(3, c.p3);
            rtl_addsorted(&r->stack3, &e);
        }
        rtway out{};
        ASSERT_EQ(route_popstack(r, &out), 1);
        EXPECT_EQ(out.id, c.want);
        route_free(r);
    }
    route_data *r = route_alloc(nullptr, 16, 16);
    rtway out{};
    EXPECT_EQ(route_popstack(r, &out), 0);
    route_free(r);
}

TEST_F(RouteCalc, VehiclesWayIsTakenFromAnyListBeforeTheChoice) {
    route_data *r = route_alloc(nullptr, 16, 16);
    rtway a = entry(1, 1), v = entry(77, 500);
    rtl_addsorted(&r->stack1, &a);
    // The way under the vehicle waits in stack3 with a poor priority.
    r->onway_id = 77;
    rtl_addsorted(&r->stack3, &v);
    rtway out{};
    ASSERT_EQ(route_popstack(r, &out), 1);
    EXPECT_EQ(out.id, 77);
    EXPECT_EQ(r->stack3.cnt, 0);
    route_free(r);

    // Through the search: a chain of three ways, the vehicle on the last one.
    int w0 = way(1, {
                        {0, 0},
                        {1, 0}
    });
    int w1 = way(2, {
                        {1, 0},
                        {2, 0}
    });
    int w2 = way(3, {
                        {2, 0},
                        {3, 0}
    });
    link(w0, 1, w1, 0);
    link(w1, 1, w2, 0);
    build();
    ASSERT_EQ(run(at(2.5f, 0), at(0.2f, 0)), ROUTE_ONWAY);
    EXPECT_EQ(route->onway_id, 3);
    expect_drivable(&route->chain);
    EXPECT_EQ(route->chain.cnt, 3);
}

TEST_F(RouteCalc, PriorityMixesCorridorVehicleDistanceTravelAndChangesOfRoad) {
    // Vehicle at the origin, destination 1 km east: D = (1, 0).
    route_data *r = route_alloc(nullptr, 16, 16);
    r->pos = at(0, 0);
    r->dest = at(10, 0);
    r->dest_vec = {map_lon2km(r->dest.lon - r->pos.lon, r->pos.lat), map_lat2km(r->dest.lat - r->pos.lat)};
    r->closest_dist = -1;
    // W2: one node at a point 200 m north of the line, 500 m along it.
    map_pos pts[2] = {at(5, 2), at(6, 2)};
    map_waynode nodes[1] = {
        {0, pts[0], 9, 0, 0}
    };
    map_way w2{};
    w2.id = 8;
    w2.p = pts;
    w2.p_cnt = 2;
    w2.n = nodes;
    w2.n_cnt = 1;
    rtway e{}, n{};
    e.dist2pos = 0.1f;
    e.prio = 3;
    n.step = 2;
    n.dist2dest = 1.5f;
    ASSERT_EQ(route_calc_way(r, &e, nullptr, &n, &w2), 1);
    // m: 0.2 km from the line; dist2pos: sqrt(0.5^2 + 0.2^2); k = 1.
    const float m = 0.2f, d = std::sqrt(0.25f + 0.04f);
    const float want = ((m * 4 + 1) * (m * 4 + 1) + (d + 1) * (d + 1) + 1.5f) * 1.2f;
    EXPECT_NEAR(n.prio, want, 1e-2f);
    EXPECT_NEAR(n.dist2pos, d, 1e-4f);
    EXPECT_NEAR(n.deltadistr, d - 0.1f, 1e-4f);
    EXPECT_EQ(n.cycle_calc, 1);
    EXPECT_EQ(n.cycle_check, -1);
    EXPECT_NEAR(r->closest_dist, d, 1e-4f);
    // Flag 16 gives 0; so does a way that keeps its distance to the vehicle.
    w2.flags = ROUTE_F_PRIO0;
    route_calc_way(r, &e, nullptr, &n, &w2);
    EXPECT_EQ(n.prio, 0.0f);
    w2.flags = 0;
    e.dist2pos = n.dist2pos;
    route_calc_way(r, &e, nullptr, &n, &w2);
    EXPECT_EQ(n.prio, 0.0f);
    // A point beyond the destination: with D due east its north component is 0,
    // so the side test holds for any point and c is the distance from the
    // line (0.3 km), not from the destination (0.5 km).
    pts[0] = at(14, 3);
    e.dist2pos = 0;
    n.step = 1;
    n.dist2dest = 0;
    route_calc_way(r, &e, nullptr, &n, &w2);
    const float mc = 0.3f, dp = std::sqrt(1.4f * 1.4f + 0.09f);
    EXPECT_NEAR(n.prio, (mc * 4 + 1) * (mc * 4 + 1) + (dp + 1) * (dp + 1), 1e-2f);
    route_free(r);
}

TEST_F(RouteCalc, OneWayEnteredAtPoint3DoesNotLeadBackToWaysLinkedAtPoint4AndOn) {
    // W: one-way, six points; A joins it at point 1, B at point 5; C is the next piece of W.
    int w = way(1,
                {
                    {0, 0},
                    {1, 0},
                    {2, 0},
                    {3, 0},
                    {4, 0},
                    {5, 0}
    },
                3, ROUTE_F_ONEWAY);
    int a = way(2, {
                       {1, 0},
                       {1, 1}
    });
    int b = way(3, {
                       {5, 0},
                       {5, 1}
    });
    int prev = way(1,
                   {
                       {-1, 0},
                       {0,  0}
    },
                   3, ROUTE_F_ONEWAY, "", 1); // same id, higher sid
    link(w, 1, a, 0);
    link(w, 5, b, 0);
    link(w, 0, prev, 1);
    build();
    route_data *r = route_alloc(nullptr, 16, 16);
    r->dest = at(3, 0);
    r->closest_dist = -1;
    rtway e{};
    e.id = 1;
    e.pos = at(3, 0);
    e.pnr = 3;
    ASSERT_EQ(route_checkway(r, &e), 1);
    ASSERT_EQ(r->stack3.cnt, 1) << "only A: B lies behind the entry, and a higher sid of the same way goes on from it";
    EXPECT_EQ(r->stack3.list[0].id, 2);
    EXPECT_EQ(r->stack3.list[0].pnr, 0);
    EXPECT_NEAR(r->stack3.list[0].dist2dest, 0.2f, 1e-3f);
    // With flag 4 the way may be driven both ways.
    route_free(r);
}

TEST_F(RouteCalc, OneWayEntryFurtherAlongReplacesANearerOneAndNeverTheOtherWayRound) {
    // R (two-way) meets the one-way W at W's point 2; W's entry at point 0 is expanded already.
    int w = way(1,
                {
                    {0, 1},
                    {1, 1},
                    {2, 1},
                    {3, 1}
    },
                3, ROUTE_F_ONEWAY);
    int r2 = way(2, {
                        {2, 1},
                        {2, 0}
    });
    link(w, 2, r2, 0);
    build();
    route_data *r = route_alloc(nullptr, 16, 16);
    r->dest = at(2, 0);
    r->closest_dist = -1;
    rtway x{};
    x.id = 1;
    x.pos = at(0, 1);
    x.pnr = 0;
    x.dist2dest = 0.05f; // better than anything R can offer
    x.prio = 0.5f;
    rtl_fifo_push(&r->ways, &x);
    rtway e{};
    e.id = 2;
    e.pos = at(2, 0);
    e.pnr = 1;
    e.dist2dest = 1.0f;
    ASSERT_EQ(route_checkway(r, &e), 1);
    EXPECT_EQ(r->ways.cnt, 0) << "the entry at point 0 reaches only what the one at point 2 reaches too";
    ASSERT_EQ(r->stack3.cnt, 1);
    EXPECT_EQ(r->stack3.list[0].pnr, 2);
    // The other way round: W held at point 3, R offers point 2 with a far better distance.
    route_free(r);
    r = route_alloc(nullptr, 16, 16);
    r->dest = at(2, 0);
    r->closest_dist = -1;
    x.pnr = 3;
    x.dist2dest = 50;
    x.prio = 5000;
    rtl_fifo_push(&r->ways, &x);
    e.dist2dest = 0;
    ASSERT_EQ(route_checkway(r, &e), 1);
    ASSERT_EQ(r->ways.cnt, 1);
    EXPECT_EQ(r->ways.list[0].pnr, 3);
    EXPECT_EQ(r->stack3.cnt, 0);
    route_free(r);
}

TEST_F(RouteCalc, GridRouteIsTheShortestDrive) {
    grid(5);
    build();
    // From the middle of the bottom row to the top right corner: 200 m east and 400 m north.
    ASSERT_EQ(run(at(2, 0.1f), at(4, 4)), ROUTE_ONWAY);
    expect_drivable(&route->chain);
    EXPECT_NEAR(route->chain.len, 0.6f, 0.01f);
    EXPECT_GT(route->steps, 0);
    EXPECT_EQ(route->searches, 1);
    char text[128];
    route_state_text(route, text, sizeof text);
    // The straight distance, then the drive left along the chain.
    EXPECT_STREQ(text, "onway dist: 0.4km route 0.6km");
    float km, secs;
    route_remaining(route, &km, &secs);
    EXPECT_NEAR(km, 0.6f, 0.01f);
    EXPECT_NEAR(secs, route->chain.time_s, 0.5f);
    EXPECT_GT(secs, 0.0f);
}

TEST_F(RouteCalc, OneWayLoopIsDrivenRoundInItsDirection) {
    // A one-way square (counter-clockwise: east along the bottom, north, west, south) with
    // a spur out of its bottom left corner. The destination lies just behind the vehicle.
    int bottom = way(1,
                     {
                         {0, 0},
                         {1, 0},
                         {2, 0}
    },
                     3, ROUTE_F_ONEWAY);
    int right = way(2,
                    {
                        {2, 0},
                        {2, 2}
    },
                    3, ROUTE_F_ONEWAY);
    int top = way(3,
                  {
                      {2, 2},
                      {1, 2},
                      {0, 2}
    },
                  3, ROUTE_F_ONEWAY);
    int left = way(4,
                   {
                       {0, 2},
                       {0, 0}
    },
                   3, ROUTE_F_ONEWAY);
    int spur = way(5, {
                          {0,  0},
                          {-2, 0}
    });
    link(bottom, 2, right, 0);
    link(right, 1, top, 0);
    link(top, 2, left, 0);
    link(left, 1, bottom, 0);
    link(left, 1, spur, 0);
    build();
    // Vehicle on the bottom at point 1, destination on the bottom before it.
    ASSERT_EQ(run(at(1, 0), at(0.1f, 0)), ROUTE_ONWAY);
    expect_drivable(&route->chain);
    EXPECT_NEAR(route->chain.len, 0.7f, 0.01f) << "round the square: 100 + 200 + 200 + 200 m";
    EXPECT_EQ(route->chain.cnt, 5);
    // The other way round is a short hop against the one-way: never taken.
    ASSERT_EQ(run(at(-1.5f, 0), at(1, 2)), ROUTE_ONWAY);
    expect_drivable(&route->chain);
    // The spur is left at its end point nearest to the vehicle (-2, 0).
    EXPECT_NEAR(route->chain.len, 0.2f + 0.2f + 0.2f + 0.1f, 0.01f);
}

TEST_F(RouteCalc, RoundaboutDrawnAsOneClosedWayLeadsRoundPastItsFirstPoint) {
    // A closed one-way ring of 4 points; road A leaves at point 1, road B at point 3.
    int ring = way(1,
                   {
                       {0, 0},
                       {1, 0},
                       {1, 1},
                       {0, 1},
                       {0, 0}
    },
                   3, ROUTE_F_ONEWAY | ROUTE_F_PRIO0);
    int a = way(2, {
                       {1, 0},
                       {3, 0}
    });
    int b = way(3, {
                       {0,  1},
                       {-2, 1}
    });
    link(ring, 1, a, 0);
    link(ring, 3, b, 0);
    build();
    // From B into the ring at point 3, round past point 4 (= 0) to point 1 and out on A.
    ASSERT_EQ(run(at(-1.5f, 1), at(2.5f, 0)), ROUTE_ONWAY);
    expect_drivable(&route->chain);
    ASSERT_EQ(route->chain.cnt, 3);
    EXPECT_EQ(route->chain.list[1].first, 3);
    EXPECT_EQ(route->chain.list[1].last, 1);
    // B from its point nearest to the vehicle, A to its point nearest to the destination.
    EXPECT_NEAR(route->chain.len, 0.2f + 0.2f + 0.2f, 0.01f);
}

TEST_F(RouteCalc, DeadEndRiverAndMissingCellEndInAbortAndTheUnroutableWayIsNotFiled) {
    // Two roads joined only through a river (type 5) in the middle.
    int r1 = way(1, {
                        {0, 0},
                        {1, 0}
    });
    int river = way(2,
                    {
                        {1, 0},
                        {2, 0}
    },
                    5);
    int r2 = way(3, {
                        {2, 0},
                        {3, 0}
    });
    link(r1, 1, river, 0);
    link(river, 1, r2, 0);
    // A node of r1 leading to a way in a cell that has no map at all.
    net[r1].n.push_back(map_waynode{0, at(0, -20), 99, 0, 0});
    build();
    ASSERT_EQ(run(at(2.8f, 0), at(0.2f, 0)), ROUTE_ABORT);
    EXPECT_EQ(route->dest_id, 1);
    EXPECT_EQ(route->onway_id, 3);
    EXPECT_EQ(rtl_find(&route->ways, &route->ways.list[0]), 0);
    rtway riv{};
    riv.id = 2;
    EXPECT_EQ(rtl_find(&route->ways, &riv), -1) << "the river was queued but not expanded";
    EXPECT_EQ(route->ways.cnt, 1);
    EXPECT_EQ(route->chain.cnt, 0);
    // A destination whose cell has no map, and a start with no road under it.
    ASSERT_EQ(run(at(0.5f, 0), at(0, 300)), ROUTE_ABORT);
    EXPECT_EQ(route->dest_id, 0);
    ASSERT_EQ(run(at(0, 300), at(0.5f, 0)), ROUTE_ABORT);
    EXPECT_EQ(route->start_id, 0);
}

TEST_F(RouteCalc, DestinationOnTheVehiclesWayEndsAtTheFirstExpansion) {
    grid(3);
    build();
    ASSERT_EQ(run(at(0.2f, 1), at(1.8f, 1)), ROUTE_ONWAY);
    EXPECT_EQ(route->steps, 1);
    ASSERT_EQ(route->chain.cnt, 1);
    EXPECT_EQ(route->chain.list[0].id, route->dest_id);
    EXPECT_EQ(route->chain.list[0].first, 0);
    EXPECT_EQ(route->chain.list[0].last, 2);
}

TEST_F(RouteCalc, DestinationBesideAFootwayGoesToTheRoad) {
    // The footway is nearer to the destination than the road; the road is the destination's way.
    way(1, {
               {0, 0},
               {3, 0}
    });
    way(2,
        {
            {0, 1},
            {3, 1}
    },
        2);
    build();
    ASSERT_EQ(run(at(0.5f, 0), at(2, 0.9f)), ROUTE_ONWAY);
    EXPECT_EQ(route->dest_id, 1);
}

TEST_F(RouteCalc, DamagedTileEndsInAbortWithoutACrash) {
    // A tile file for the cell of the start whose header is garbage.
    char path[MAP_LS_FNAMELEN];
    map_ipos c = map_pos2ipos(origin);
    map_ls_get_filename(path, sizeof path, c.x, c.y);
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::string junk(MAP_LS_HEADERSIZE + 100, '\x7f');
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
    EXPECT_EQ(run(at(1, 1), at(2, 2)), ROUTE_ABORT);
}

} // namespace

namespace {

// Random street grids: every block side its own two-point way, some of them
// one-way (either direction), some missing. A plain shortest-path search over
// the whole network (the reference) says whether a drive exists and how long
// the shortest is; the run must agree on both.
// The look-up of a way by key in the block of a cell answers as the block's
// list does (map_way_find): every way of a large block, the first of two ways
// with one key, a key the block lacks, a way added to a block met before, and
// more blocks than the look-up's tables hold at once, met twice over.
TEST_F(RouteCalc, WayLookUpAnswersAsTheBlockListDoes) {
    constexpr int CELLS = 100, WAYS = 600; // 100 tables of 2048 slots: more than the pool holds
    const map_ipos base = map_pos2ipos(origin);
    auto cell_pos = [&](int c) {
        return map_pos{map_igeo2geo(base.x + c % 16) + 0.5f / MAP_HASH_DEGFACTOR,
                       map_igeo2geo(base.y + c / 16) + 0.5f / MAP_HASH_DEGFACTOR};
    };
    for (int c = 0; c < CELLS; c++) {
        map_pos at = cell_pos(c);
        for (int k = 0; k < WAYS; k++) {
            std::vector<map_pos> pts{
                at, {at.lon + 0.001f, at.lat}
            };
            map_way w{};
            w.id = 7919LL * k + 1; // the same keys in every cell
            w.sid = static_cast<uint16_t>(k % 3);
            w.type = MAP_WAY_STREET;
            w.p = pts.data();
            w.p_cnt = 2;
            ASSERT_EQ(map_way_add(&w, 0), 1);
        }
    }
    // Two ways with one key in cell 0: the first in the list is the answer.
    map_hash *mh0 = map_hash_get(cell_pos(0).lon, cell_pos(0).lat, 0);
    ASSERT_NE(mh0, nullptr);
    map_way *first = mh0->ways->next, *second = first->next->next;
    second->id = first->id;
    second->sid = first->sid;
    ASSERT_EQ(map_way_find(mh0, first->id, first->sid), first);

    for (int round = 0; round < 2; round++)
        for (int c = 0; c < CELLS; c++) {
            SCOPED_TRACE("round " + std::to_string(round) + " cell " + std::to_string(c));
            map_pos at = cell_pos(c);
            map_hash *mh = map_hash_get(at.lon, at.lat, 0);
            ASSERT_NE(mh, nullptr);
            for (map_way *w = mh->ways; w; w = w->next)
                ASSERT_EQ(route_way_get(at, w->id, w->sid, 0), map_way_find(mh, w->id, w->sid));
            EXPECT_EQ(route_way_get(at, 42, 0, 0), nullptr);
            EXPECT_EQ(route_way_get(at, mh->ways->id, 7, 0), nullptr);
        }
    EXPECT_EQ(route_way_get(cell_pos(0), second->id, second->sid, 0), first);

    // A way added again to a block met before replaces the one found before.
    const map_pos c5 = cell_pos(5);
    std::vector<map_pos> pts{
        c5, {c5.lon + 0.002f, c5.lat}
    };
    map_way again{};
    again.id = 7919LL * 4 + 1;
    again.sid = 1;
    again.type = MAP_WAY_STREET;
    again.p = pts.data();
    again.p_cnt = 2;
    ASSERT_NE(route_way_get(c5, again.id, again.sid, 0), nullptr);
    ASSERT_EQ(map_way_add(&again, 0), 1);
    map_way *found = route_way_get(c5, again.id, again.sid, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, map_way_find(map_hash_get(c5.lon, c5.lat, 0), again.id, again.sid));
    EXPECT_FLOAT_EQ(found->p[1].lon, pts[1].lon);
}

// The length driven along a way, asked for stretch after stretch as the
// search and the chain do, is map_way_getlenght's to the last bit: for every
// pair of points (and the whole way, -1), on a one-way ring driven round past
// its first point, on a way whose points change in place between two
// questions and on two ways at different places with the same points.
TEST_F(RouteCalc, DrivenLengthIsTheWaysLengthToTheLastBit) {
    std::vector<map_pos> pts;
    for (int i = 0; i < 9; i++)
        pts.push_back({origin.lon + 0.0007f * static_cast<float>(i), origin.lat + 0.0003f * static_cast<float>(i % 3)});
    map_way w{};
    w.p = pts.data();
    w.p_cnt = static_cast<int32_t>(pts.size());
    std::vector<map_pos> ring = pts;
    ring.push_back(pts[0]);
    map_way r{};
    r.flags = ROUTE_F_ONEWAY;
    r.p = ring.data();
    r.p_cnt = static_cast<int32_t>(ring.size());
    auto check_all = [](const map_way *way, bool ring_way) {
        for (int a = -1; a <= way->p_cnt; a++)
            for (int b = -1; b <= way->p_cnt; b++) {
                float want = ring_way && a > b
                                 ? map_way_getlenght(way, a, way->p_cnt - 1) + map_way_getlenght(way, 0, b)
                                 : map_way_getlenght(way, a, b);
                ASSERT_EQ(route_drive_len(way, a, b), want) << a << " to " << b;
            }
    };
    check_all(&w, false);
    check_all(&r, true);
    // The same points moved to another place, and a point moved in place.
    std::vector<map_pos> copy = pts;
    map_way w2 = w;
    w2.p = copy.data();
    check_all(&w2, false);
    const float before = route_drive_len(&w, 0, 8);
    pts[4].lat += 0.002f;
    EXPECT_GT(route_drive_len(&w, 0, 8), before);
    check_all(&w, false);
    check_all(&w2, false);
}

// The nearest routable way is the one a walk over every way of the 3 x 3
// cells finds, whether the boxes of a block are made now or kept from an
// earlier search, and after a block changed: random ways of every class
// (some reaching into the next cell, some with nodes off the way) and random
// positions, each asked twice, then again with a new way beside each position.
TEST_F(RouteCalc, NearestWayIsTheOneAWalkOverEveryWayFinds) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float cell = 1.0f / MAP_HASH_DEGFACTOR;
    const map_ipos mid = map_pos2ipos(origin);
    const float west = map_igeo2geo(mid.x - 1), south = map_igeo2geo(mid.y - 1);
    auto add_way = [&](int64_t id, map_pos at, float reach, uint8_t type, uint8_t flags) {
        std::vector<map_pos> pts{at};
        for (int i = 0, n = 1 + static_cast<int>(unit(rng) * 6); i < n; i++)
            pts.push_back({pts.back().lon + (unit(rng) - 0.5f) * reach, pts.back().lat + (unit(rng) - 0.5f) * reach});
        std::vector<map_waynode> nodes;
        if (id % 4 == 0)
            nodes.push_back(map_waynode{
                0, {at.lon + reach * 0.3f, at.lat - reach * 0.2f},
                 1, 0, 0
            });
        map_way w{};
        w.id = id;
        w.sid = static_cast<uint16_t>(id % 2);
        w.type = type;
        w.flags = flags;
        snprintf(w.name, sizeof w.name, "w%lld", static_cast<long long>(id));
        w.p = pts.data();
        w.p_cnt = static_cast<int32_t>(pts.size());
        w.n = nodes.data();
        w.n_cnt = static_cast<int32_t>(nodes.size());
        ASSERT_EQ(map_way_add(&w, 0), 1);
    };
    const uint8_t types[] = {MAP_WAY_STREET, MAP_WAY_FOOT, MAP_WAY_MAIN, MAP_WAY_WATER, MAP_WAY_SERVICE};
    for (int64_t id = 1; id <= 600; id++) {
        map_pos at{west + unit(rng) * 3 * cell * 0.999f, south + unit(rng) * 3 * cell * 0.999f};
        add_way(id, at, id % 7 == 0 ? cell : cell * 0.1f, types[id % 5], id % 11 == 0 ? MAP_WF_NOCAR : 0);
    }
    // What a walk over every way of the nine cells finds (positions in the middle cell).
    auto walk = [&](map_pos p, int64_t *id, uint16_t *sid, map_pos *c) {
        float best = ROUTE_NEAR_KM;
        bool found = false;
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++) {
                map_hash *mh = map_hash_geti(mid.x + dx, mid.y + dy, 0);
                for (map_way *w = mh ? mh->ways : nullptr; w; w = w->next) {
                    map_pos cp;
                    float d = map_way_getdistance(w, p, &cp);
                    if (!map_way_routable(w, 1) || d < 0 || d > best || (found && d >= best))
                        continue;
                    best = d;
                    found = true;
                    *id = w->id;
                    *sid = w->sid;
                    *c = cp;
                }
            }
        return found;
    };
    std::vector<map_pos> probes;
    for (int k = 0; k < 60; k++)
        probes.push_back({map_igeo2geo(mid.x) + unit(rng) * cell, map_igeo2geo(mid.y) + unit(rng) * cell});
    int found = 0;
    for (int round = 0; round < 2; round++) {
        for (int ask = 0; ask < 2; ask++)
            for (const map_pos &p : probes) {
                SCOPED_TRACE("round " + std::to_string(round) + " ask " + std::to_string(ask) + " at " +
                             std::to_string(p.lon) + "," + std::to_string(p.lat));
                int64_t want_id = 0, got_id = 0;
                uint16_t want_sid = 0, got_sid = 0;
                map_pos want_c{0, 0}, got_c{0, 0};
                char name[MAP_W_NAMELEN] = "";
                bool want = walk(p, &want_id, &want_sid, &want_c);
                ASSERT_EQ(route_findclosest(p, &got_c, name, sizeof name, &got_id, &got_sid) != 0, want);
                EXPECT_EQ(got_id, want_id);
                EXPECT_EQ(got_sid, want_sid);
                EXPECT_EQ(got_c.lon, want_c.lon);
                EXPECT_EQ(got_c.lat, want_c.lat);
                if (want) {
                    EXPECT_EQ(std::string(name), "w" + std::to_string(want_id));
                    found++;
                }
                if (round == 1 && &p - probes.data() < 10) {
                    EXPECT_EQ(got_id, 1000 + (&p - probes.data())) << "the new street under the position";
                }
            }
        // A new street a few metres from each of some positions: their blocks change.
        for (int k = 0; k < 10 && round == 0; k++)
            add_way(1000 + k, probes[static_cast<size_t>(k)], 0.0001f, MAP_WAY_STREET, 0);
    }
    EXPECT_GT(found, 200); // most positions have a road within 500 m
    // One street at a time, each looked for at once: blocks that changed since their boxes were made.
    for (int k = 10; k < 30; k++) {
        add_way(1000 + k, probes[static_cast<size_t>(k)], 0.0001f, MAP_WAY_STREET, 0);
        int64_t got = 0;
        EXPECT_EQ(route_findclosest(probes[static_cast<size_t>(k)], nullptr, nullptr, 0, &got, nullptr), 1);
        EXPECT_EQ(got, 1000 + k);
    }
}

class RouteRandomGrid : public RouteTest {
  protected:
    struct seg {
        int a, b; // junction indices, driven a -> b when one-way
        bool oneway;
    };
    std::vector<seg> segs;
    int n = 8;

    bool touched(int k) const {
        for (const seg &s : segs)
            if (s.a == k || s.b == k)
                return true;
        return false;
    }
    map_pos junction(int k) const { return at(static_cast<float>(k % n), static_cast<float>(k / n)); }

    void make(unsigned seed) {
        srand(seed);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                int k = y * n + x;
                for (int dir = 0; dir < 2; dir++) {
                    int to = dir == 0 ? (x + 1 < n ? k + 1 : -1) : (y + 1 < n ? k + n : -1);
                    if (to < 0 || rand() % 10 == 0)
                        continue;
                    seg s{k, to, rand() % 2 == 0};
                    if (s.oneway && rand() % 2)
                        std::swap(s.a, s.b);
                    segs.push_back(s);
                }
            }
        for (size_t i = 0; i < segs.size(); i++) {
            const seg &s = segs[i];
            map_pos pa = junction(s.a), pb = junction(s.b);
            net_way nw;
            nw.w.id = 1000 + static_cast<int64_t>(i);
            nw.w.type = 3;
            nw.w.flags = s.oneway ? ROUTE_F_ONEWAY : 0;
            nw.p = {pa, pb};
            net.push_back(nw);
        }
        link_all();
        build();
    }

    // Shortest drive in km from junction `from` to junction `to` (-1: none), Bellman-Ford style.
    float reference(int from, int to) const {
        std::vector<float> d(static_cast<size_t>(n * n), -1);
        d[static_cast<size_t>(from)] = 0;
        for (int round = 0; round < n * n; round++)
            for (const seg &s : segs)
                for (int dir = 0; dir < (s.oneway ? 1 : 2); dir++) {
                    int u = dir ? s.b : s.a, v = dir ? s.a : s.b;
                    float len = map_getdistance(junction(u), junction(v));
                    if (d[static_cast<size_t>(u)] >= 0 &&
                        (d[static_cast<size_t>(v)] < 0 || d[static_cast<size_t>(u)] + len < d[static_cast<size_t>(v)]))
                        d[static_cast<size_t>(v)] = d[static_cast<size_t>(u)] + len;
                }
        return d[static_cast<size_t>(to)];
    }
};

TEST_F(RouteRandomGrid, FindsADriveExactlyWhenOneExistsAndItIsTheShortest) {
    int found = 0, none = 0;
    for (unsigned seed = 1; seed <= 12; seed++) {
        segs.clear();
        net.clear();
        map_clear();
        route_way_cache_reset();
        make(seed);
        for (int pair = 0; pair < 4; pair++) {
            int from = rand() % (n * n), to = rand() % (n * n);
            // Both on a junction that a street reaches (else the nearest way is a block away).
            if (from == to || !touched(from) || !touched(to))
                continue;
            SCOPED_TRACE("seed " + std::to_string(seed) + " from " + std::to_string(from) + " to " +
                         std::to_string(to));
            // The vehicle and the destination stand on junctions.
            map_pos pf = junction(from), pt = junction(to);
            int64_t fid = 0, tid = 0;
            uint16_t fsid = 0, tsid = 0;
            route_findclosest(pf, nullptr, nullptr, 0, &fid, &fsid);
            route_findclosest(pt, nullptr, nullptr, 0, &tid, &tsid);
            if (fid == 0 || tid == 0)
                continue;
            float ref = reference(from, to);
            int state = run(pf, pt);
            if (ref < 0) {
                EXPECT_EQ(state, ROUTE_ABORT) << "no drive exists";
                none++;
                continue;
            }
            ASSERT_EQ(state, ROUTE_ONWAY) << "a drive of " << ref << " km exists";
            expect_drivable(&route->chain);
            EXPECT_GE(route->chain.len, ref - 1e-3f);
            // All of the grid is in one cell, in memory: the chain is the shortest drive.
            EXPECT_LE(route->chain.len, ref * 1.001f + 1e-3f);
            found++;
        }
    }
    EXPECT_GT(found, 20);
    EXPECT_GT(none, 0);
}

} // namespace
