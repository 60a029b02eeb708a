// The routing run: waiting for the GPS, distance and bearing, the stop and the
// second press, a new search once the vehicle has left the chain (the old
// chain kept until the new one stands), the arrival, the state texts and the
// compass strip, and routes on the sample map.
#include "route_fixture.h"

#include <cmath>
#include <functional>

namespace {

// The script a test runs on every pass of the routing loop.
std::function<void()> &on_pass = route_on_pass;
using RouteRun = RoutePassTest;

TEST_F(RouteRun, WaitsInInitWhileTheGpsIsStoppedThenSearchesFromTheFirstFix) {
    grid(4);
    build();
    hold_at(at(0, 0.1f));
    hold_running = 0;
    int passes = 0, init_passes = 0;
    on_pass = [&] {
        passes++;
        if (route->state == ROUTE_INIT)
            init_passes++;
        if (passes == 50)
            hold_running = 1;
    };
    route_run(at(3, 3), 1);
    EXPECT_EQ(init_passes, 50);
    ASSERT_EQ(route->state, ROUTE_ONWAY);
    EXPECT_EQ(route->start.lon, hold_fix.lon);
    expect_drivable(&route->chain);
}

TEST_F(RouteRun, DistanceAndBearingToTheDestination) {
    struct row {
        const char *what;
        float east, north; // km from the vehicle
        float dist, angle;
    } rows[] = {
        {"3 km north and 4 km east", 4,  3,  5, 53.13f},
        {"due west",                 -2, 0,  2, 270   },
        {"due south",                0,  -2, 2, 180   },
        {"due north",                0,  1,  1, 0     },
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        map_pos p = at(0, 0);
        map_pos d{p.lon + map_km2lon(c.east, p.lat), p.lat + map_km2lat(c.north)};
        run(p, d); // no map here: the run aborts, the figures are there all the same
        EXPECT_NEAR(route->dest_dist, c.dist, 2e-3f);
        EXPECT_NEAR(route->dest_angle, c.angle, 0.05f);
    }
}

TEST_F(RouteRun, SecondPressStopsTheRunAndANestedStartReturnsAtOnce) {
    grid(4);
    build();
    hold_at(at(0, 0.1f));
    int onway_passes = 0;
    route_data *first = nullptr;
    on_pass = [&] {
        if (!first)
            first = route;
        if (route->state == ROUTE_ONWAY && ++onway_passes == 10) {
            route_start(at(0, 0)); // in progress: nothing happens
            EXPECT_EQ(route, first);
            EXPECT_TRUE(route_running());
            route_toggle(at(0, 0)); // the second press
        }
    };
    route_start(at(3, 3));
    EXPECT_EQ(onway_passes, 10);
    EXPECT_EQ(route->state, ROUTE_ABORT);
    EXPECT_FALSE(route_running());
    char text[64];
    route_state_text(route, text, sizeof text);
    EXPECT_STREQ(text, "abort");
    // The next start replaces the drawn record at once.
    route_run(at(3, 3), 1);
    EXPECT_EQ(route->state, ROUTE_ONWAY);
}

TEST_F(RouteRun, LeavingTheChainSearchesAgainKeepingTheOldChainUntilTheNewOneStandsThenArrival) {
    grid(5);
    build();
    hold_at(at(0, 0.1f));
    std::vector<int64_t> old_chain, new_chain;
    int phase = 0, fixes = 0, calc_passes_with_old_chain = 0;
    on_pass = [&] {
        route_data *r = route;
        switch (phase) {
        case 0: // the first chain stands
            if (r->state != ROUTE_ONWAY)
                return;
            for (int i = 0; i < r->chain.cnt; i++)
                old_chain.push_back(r->chain.list[i].id);
            phase = 1;
            return;
        case 1: // drive off along the top row, 400 m from the chain: a new fix every pass
            if (r->state == ROUTE_ONWAY) {
                fixes++;
                hold_at(at(2 + 0.02f * fixes, 4));
                return;
            }
            phase = 2;
            [[fallthrough]];
        case 2: // searching again: the old chain is still what is drawn
            if (r->state == ROUTE_INIT || r->state == ROUTE_CALC || r->state == ROUTE_OPTIMIZE) {
                if (r->route.cnt == static_cast<int>(old_chain.size()) && r->route.list[0].id == old_chain[0])
                    calc_passes_with_old_chain++;
                return;
            }
            if (r->state != ROUTE_ONWAY)
                return;
            for (int i = 0; i < r->chain.cnt; i++)
                new_chain.push_back(r->chain.list[i].id);
            expect_drivable(&r->chain);
            phase = 3;
            hold_at(r->dest_closest); // drive to the destination
            return;
        case 3:
            if (r->arrived) {
                // Arrival does not end the run; the state line says so.
                char text[64];
                route_state_text(r, text, sizeof text);
                EXPECT_STREQ(text, "onway dist: 0.0km arrived");
                route_stop();
            }
            return;
        }
    };
    route_start(at(4, 0));
    EXPECT_EQ(phase, 3);
    EXPECT_EQ(fixes, ROUTE_OFF_FIXES) << "the fifth fix off the chain starts the new search";
    EXPECT_GT(calc_passes_with_old_chain, 0);
    EXPECT_EQ(route->searches, 2);
    ASSERT_FALSE(new_chain.empty());
    EXPECT_NE(new_chain, old_chain);
    EXPECT_EQ(new_chain.front(), route->start_id) << "the new chain starts where the vehicle was";
    EXPECT_EQ(route->state, ROUTE_ABORT);
}

TEST_F(RouteRun, StateTexts) {
    route_data *r = route_alloc(nullptr, 16, 16);
    struct row {
        int state;
        float closest, dest;
        int arrived;
        const char *want;
    } rows[] = {
        {ROUTE_CALC,     1,  4,      0, "calculating:    75% 1/4"   },
        {ROUTE_CALC,     -1, 4,      0, "calculating: 1.2e+02% -1/4"}, // 100 + 100 / 4 before the first node
        {ROUTE_OPTIMIZE, 0,  0,      0, "optimizing:"               },
        {ROUTE_ONWAY,    0,  12.34f, 0, "onway dist: 12.3km"        },
        {ROUTE_ONWAY,    0,  0.02f,  1, "onway dist: 0.0km arrived" },
        {ROUTE_INIT,     0,  0,      0, "init"                      },
        {ROUTE_ABORT,    0,  0,      0, "abort"                     },
        {ROUTE_NONE,     0,  0,      0, "unknown state: 0"          },
    };
    for (const row &c : rows) {
        r->state = c.state;
        r->closest_dist = c.closest;
        r->dest_dist = c.dest;
        r->arrived = c.arrived;
        char text[128];
        route_state_text(r, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
    EXPECT_STREQ(route_state_name(ROUTE_ONWAY), "onway");
    EXPECT_STREQ(route_state_name(ROUTE_ABORT), "abort");
    EXPECT_STREQ(route_state_name(9), "unknown");
    route_free(r);
}

TEST(RouteTimeText, MinutesRoundedUpAndTheArrivalTimeOfDay) {
    struct tm base {};
    base.tm_year = 2016 - 1900;
    base.tm_mon = 2;
    base.tm_mday = 4;
    base.tm_hour = 14;
    base.tm_min = 20;
    base.tm_isdst = -1;
    const time_t now = mktime(&base); // 14:20 local time
    struct row {
        float secs;
        const char *want;
    } rows[] = {
        {0,     "0 min, 14:20"      },
        {1,     "1 min, 14:21"      },
        {720,   "12 min, 14:32"     },
        {721,   "13 min, 14:33"     },
        {3900,  "1 h 05 min, 15:25" },
        {36000, "10 h 00 min, 00:20"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.secs);
        char text[64];
        route_time_text(c.secs, now, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
}

TEST_F(RouteRun, CompassStripPositions) {
    struct row {
        float heading, course;
        int visible, x; // cx = 100
    } rows[] = {
        {90,  0,   1, 190}, // destination due east on a northward course: on the "E" tick
        {0,   350, 1, 110}, // "N" ten degrees right of the middle
        {270, 350, 1, 20 }, // "W" at cx - 80
        {180, 350, 0, 0  }, // behind: not drawn
        {170, 0,   0, 0  }, // 170 degrees off: no mark
        {100, 0,   1, 200}, // the edge of the strip
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.heading) + " on course " + std::to_string(c.course));
        int x = -1;
        EXPECT_EQ(route_strip_x(c.heading, c.course, 100, &x), c.visible);
        if (c.visible) {
            EXPECT_EQ(x, c.x);
        }
    }
}

// Routes on the shipped sample map (Monaco).
class RouteSample : public RouteRun {
  protected:
    void SetUp() override {
        RouteRun::SetUp();
        config_reset();
        config_set_override((root / "cfg").c_str(), TORVANEL_SOURCE_DIR "/data/sample", (root / "log").c_str());
        config_dirs_init();
        config_draw_init();
        map_clear();
    }
};

TEST_F(RouteSample, RoutesThatExistAreFoundAndDrivable) {
    // ref_km: Routino's shortest motorcar route between the same points
    // (routino-router --profile=motorcar --shortest, on the same extract); 0: not measured.
    struct row {
        map_pos from, to;
        float ref_km;
    } rows[] = {
        {{7.415873f, 43.752247f}, {7.438116f, 43.749695f}, 7.62f },
        {{7.471627f, 43.766129f}, {7.369977f, 43.720142f}, 13.42f},
        {{7.394840f, 43.740673f}, {7.380985f, 43.746674f}, 3.53f },
        {{7.4200f, 43.7350f},     {7.4300f, 43.7400f},     0     },
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.from.lon) + "," + std::to_string(c.from.lat));
        ASSERT_EQ(run(c.from, c.to), ROUTE_ONWAY);
        expect_drivable(&route->chain);
        EXPECT_GE(route->chain.len, map_getdistance(c.from, route->dest_closest) * 0.95f);
        if (c.ref_km > 0) {
            EXPECT_GE(route->chain.len, c.ref_km * 0.9f);
            EXPECT_LE(route->chain.len, c.ref_km * 1.3f);
        }
    }
}

} // namespace
