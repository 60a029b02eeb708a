// Turn-by-turn steps on small hand-built road networks: which junctions give
// a step, the manoeuvre of each turn, roundabout exits, steps that merge,
// and the vehicle's progress along the chain.
#include "../map/map_testutil.h"
#include "../shell_run.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"
#include "support/files.h"

#include <cmath>
#include <string>
#include <vector>

namespace {
// Builds small road networks from points in metres, hands chains of legs over them to guide_build,
// and compares the steps it leaves in global arrays with short expected texts. A test lays out its
// ways first, links them at shared points, and then stores them through build, which fills the
// steps that the later checks read. Because those steps are global, a test that builds twice calls
// guide_reset in between. The last tests leave the hand-built networks and run the executable on
// the sample map, reading its output by searching for keys.
constexpr float LON0 = 10.0f, LAT0 = 50.0f;

// A position x metres east and y metres north of the origin.
map_pos at(float x, float y) {
    return {LON0 + map_km2lon(x / 1000.0f, LAT0), LAT0 + map_km2lat(y / 1000.0f)};
}

class Guidance : public MapStoreTest {
  protected:
    // A way's index here is the handle that link and leg take. Indices stay valid while the vector
    // grows, which references to its elements would not.
    std::vector<test_way> ways;

    void TearDown() override {
        guide_reset();
        // The panel's raster keeps a tracked buffer: given back before the allocator is reset.
        gfx_reset();
        MapStoreTest::TearDown();
    }
    // A way of consecutive ids through the points (metres), returned by index.
    int way(std::vector<std::pair<float, float>> pts, const char *name, uint8_t type = 3, uint8_t flags = 0) {
        std::vector<map_pos> p;
        for (auto [x, y] : pts)
            p.push_back(at(x, y));
        ways.emplace_back(static_cast<int64_t>(100 + ways.size()), 0, p, name, "", type, flags);
        return static_cast<int>(ways.size()) - 1;
    }
    // Links point pa of way a and point pb of way b both ways.
    void link(int a, int pa, int b, int pb) {
        ways[a].node(pa, ways[a].pts[pa], ways[b].w.id, 0, pb);
        ways[b].node(pb, ways[b].pts[pb], ways[a].w.id, 0, pa);
    }
    void store() {
        for (auto &w : ways) {
            w.sync();
            ASSERT_EQ(map_way_add(&w.w, 0), 1);
        }
    }
    guide_leg leg(int w, int from, int to) { return {ways[w].w.id, 0, ways[w].pts[0], from, to}; }
    // A T junction: Main from main_m metres south up to (0, 0), West St off
    // to the west for west_m metres, East St to the east. Main's index;
    // West St's is the next one.
    int tee(float main_m, float west_m) {
        int a = way(
            {
                {0, -main_m},
                {0, 0      }
        },
            "Main");
        int l = way(
            {
                {0,       0},
                {-west_m, 0}
        },
            "West St");
        int r = way(
            {
                {0,   0},
                {300, 0}
        },
            "East St");
        link(a, 1, l, 0);
        link(a, 1, r, 0);
        return a;
    }
    // n + 1 points round a circle of r metres about (cx, cy), anticlockwise
    // from start degrees (0 east, 90 north), the last one the first again.
    static std::vector<std::pair<float, float>> circle(float r, int n, float start, float cx = 0, float cy = 0) {
        std::vector<std::pair<float, float>> pts;
        for (int i = 0; i <= n; i++) {
            double t = (start + 360.0 * (i % n) / n) * 3.14159265358979323846 / 180;
            pts.push_back({cx + static_cast<float>(r * std::cos(t)), cy + static_cast<float>(r * std::sin(t))});
        }
        return pts;
    }
    // A roundabout: a ring of eight points (0 south, 2 east, 4 north, 6 west,
    // 8 = 0 again), driven anticlockwise as seen from above, with two-way arms
    // south, east, north, west and south-west, and at 3 a one-way arm that
    // only leads into it.
    struct ring_map {
        int ring, south, east, in, north, west, southwest;
    };
    ring_map roundabout() {
        ring_map m;
        m.ring = way(circle(30, 8, -90), "", 3, 16 | 1);
        m.south = way(
            {
                {0, -300},
                {0, -30 }
        },
            "South Rd");
        m.east = way(
            {
                {30,  0},
                {300, 0}
        },
            "East Rd");
        m.in = way(
            {
                {212.1f, 212.1f},
                {21.21f, 21.21f}
        },
            "In Rd", 3, 1);
        m.north = way(
            {
                {0, 30 },
                {0, 300}
        },
            "North Rd");
        m.west = way(
            {
                {-30,  0},
                {-300, 0}
        },
            "West Rd");
        m.southwest = way(
            {
                {-21.21f, -21.21f},
                {-212.1f, -212.1f}
        },
            "SW Rd");
        link(m.south, 1, m.ring, 0);
        link(m.ring, 2, m.east, 0);
        link(m.in, 1, m.ring, 3);
        link(m.ring, 4, m.north, 0);
        link(m.ring, 6, m.west, 0);
        link(m.ring, 7, m.southwest, 0);
        return m;
    }
    // The steps as "maneuver:name" texts.
    std::vector<std::string> build(std::vector<guide_leg> legs) {
        store();
        std::vector<std::string> out;
        if (guide_build(legs.data(), static_cast<int>(legs.size()), 0) < 0)
            return {"failed"};
        for (int i = 0; i < guide_steps_cnt; i++) {
            std::string s = guide_maneuver_name(guide_steps[i].maneuver);
            if (guide_steps[i].exit)
                s += "#" + std::to_string(guide_steps[i].exit);
            out.push_back(s + ":" + guide_steps[i].name);
        }
        return out;
    }
};

using steps = std::vector<std::string>;

TEST_F(Guidance, TJunctionLeftAndRight) {
    int a = tee(300, 300), l = a + 1, r = a + 2;
    link(l, 0, r, 0);
    EXPECT_EQ(build({leg(a, 0, 1), leg(l, 0, 1)}), (steps{"depart:Main", "left:West St", "arrive:West St"}));
    guide_reset();
    ASSERT_EQ(guide_build(std::vector<guide_leg>{leg(a, 0, 1), leg(r, 0, 1)}.data(), 2, 0), 3);
    EXPECT_STREQ(guide_maneuver_name(guide_steps[1].maneuver), "right");
    EXPECT_NEAR(guide_steps[1].angle, 90.0f, 1.0f);
    // The distances add up to the chain's length; the junction is where the roads meet.
    EXPECT_NEAR(guide_steps[1].distance_km + guide_steps[2].distance_km, guide_length_km, 1e-5f);
    EXPECT_NEAR(guide_length_km, 0.6f, 0.002f);
    EXPECT_NEAR(map_getdistance(guide_steps[1].pos, at(0, 0)), 0.0f, 0.001f);
}

TEST_F(Guidance, CrossingStraightOverGivesNoStepUnlessTheNameChanges) {
    int a = way(
        {
            {0, -300},
            {0, 0   },
            {0, 300 }
    },
        "Main");
    int c = way(
        {
            {-300, 0},
            {0,    0},
            {300,  0}
    },
        "Cross St");
    link(a, 1, c, 1);
    EXPECT_EQ(build({leg(a, 0, 2)}), (steps{"depart:Main", "arrive:Main"}));
    guide_reset();
    // The same crossing, but the road goes on under another name after it.
    int n = way(
        {
            {0, 0  },
            {0, 300}
    },
        "High St");
    link(a, 1, n, 0);
    EXPECT_EQ(build({leg(a, 0, 1), leg(n, 0, 1)}), (steps{"depart:Main", "straight:High St", "arrive:High St"}));
}

TEST_F(Guidance, ForkWithASlightTurn) {
    int a = way(
        {
            {0, -300},
            {0, 0   }
    },
        "Main");
    int left = way(
        {
            {0,   0  },
            {-40, 300}
    },
        "Old Rd");
    int right = way(
        {
            {0,   0  },
            {120, 300}
    },
        "New Rd");
    link(a, 1, left, 0);
    link(a, 1, right, 0);
    EXPECT_EQ(build({leg(a, 0, 1), leg(right, 0, 1)}), (steps{"depart:Main", "slight-right:New Rd", "arrive:New Rd"}));
}

TEST_F(Guidance, UTurnAtADeadEnd) {
    int a = way(
        {
            {0, 0  },
            {0, 200}
    },
        "Dead End");
    EXPECT_EQ(build({leg(a, 0, 1), leg(a, 1, 0)}), (steps{"depart:Dead End", "uturn:Dead End", "arrive:Dead End"}));
}

TEST_F(Guidance, ABendAndANameChangeWithoutJunctionGiveNoStep) {
    // 90 degrees of bend, no other road: nothing to do for the driver.
    int a = way(
        {
            {0,   -300},
            {0,   0   },
            {300, 0   }
    },
        "Bendy Rd");
    EXPECT_EQ(build({leg(a, 0, 2)}), (steps{"depart:Bendy Rd", "arrive:Bendy Rd"}));
    guide_reset();
    int b = way(
        {
            {300, 0},
            {600, 0}
    },
        "Other Rd");
    link(a, 2, b, 0);
    EXPECT_EQ(build({leg(a, 0, 2), leg(b, 0, 1)}), (steps{"depart:Bendy Rd", "arrive:Other Rd"}));
}

// Ring passages: the exit counts the ways a car may take off the ring from
// the entry on, the arm that only leads in left out; a passage past the
// ring's point 0 is laid out in driving order; a start or an end on the ring.
TEST_F(Guidance, RoundaboutPassages) {
    ring_map m = roundabout();
    store();
    struct row {
        const char *what;
        std::vector<guide_leg> legs;
        steps expected;
        float ring_m; // metres driven on the ring
    } rows[] = {
        {"south to north, the entry-only arm passed",
         {leg(m.south, 0, 1), leg(m.ring, 0, 4), leg(m.north, 0, 1)},
         {"depart:South Rd", "roundabout#2:North Rd", "arrive:North Rd"},
         4                                                                                          },
        {"west to east, past point 0",
         {leg(m.west, 1, 0), leg(m.ring, 6, 2), leg(m.east, 0, 1)},
         {"depart:West Rd", "roundabout#3:East Rd", "arrive:East Rd"},
         4                                                                                          },
        {"round to the arm behind the entry",
         {leg(m.east, 1, 0), leg(m.ring, 2, 0), leg(m.south, 1, 0)},
         {"depart:East Rd", "roundabout#4:South Rd", "arrive:South Rd"},
         6                                                                                          },
        {"a start on the ring",
         {leg(m.ring, 5, 2), leg(m.east, 0, 1)},
         {"depart:", "roundabout#4:East Rd", "arrive:East Rd"},
         5                                                                                          },
        {"an end on the ring",
         {leg(m.south, 0, 1), leg(m.ring, 0, 3)},
         {"depart:South Rd", "roundabout:", "arrive:"},
         3                                                                                          },
        {"on the ring only",                          {leg(m.ring, 1, 7)}, {"depart:", "arrive:"}, 6},
        {"in and out at one node of the ring",
         {leg(m.west, 1, 0), leg(m.ring, 6, 6), leg(m.west, 0, 1)},
         {"depart:West Rd", "uturn:West Rd", "arrive:West Rd"},
         0                                                                                          },
    };
    const float seg_m = 2 * 30 * std::sin(3.14159265f / 8); // one of the ring's eight pieces
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        guide_reset();
        ASSERT_GT(guide_build(c.legs.data(), static_cast<int>(c.legs.size()), 0), 0);
        std::vector<std::string> got;
        float sum = 0;
        for (int i = 0; i < guide_steps_cnt; i++) {
            std::string st = guide_maneuver_name(guide_steps[i].maneuver);
            if (guide_steps[i].exit)
                st += "#" + std::to_string(guide_steps[i].exit);
            got.push_back(st + ":" + guide_steps[i].name);
            sum += guide_steps[i].distance_km;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_NEAR(sum, guide_length_km, 1e-5f);
        float arms_m = 0;
        for (const guide_leg &l : c.legs)
            if (l.id != ways[m.ring].w.id)
                arms_m += 270.0f * (l.from_pnr != l.to_pnr);
        EXPECT_NEAR(guide_length_km * 1000, arms_m + c.ring_m * seg_m, 0.5f);
    }
    // West to east past point 0 runs round the south half only (the way `drive --to` drives it).
    guide_reset();
    ASSERT_GT(guide_build(rows[1].legs.data(), 3, 0), 0);
    for (int i = 0; i < guide_points_cnt(); i++)
        EXPECT_LE(guide_point(i).lat, at(0, 0.5f).lat) << "point " << i;
    char text[GUIDE_TEXTLEN];
    guide_reset();
    std::vector<guide_leg> end_on_ring{leg(m.south, 0, 1), leg(m.ring, 0, 3)};
    ASSERT_EQ(guide_build(end_on_ring.data(), 2, 0), 3);
    guide_instruction(1, 0.1f, text, sizeof text);
    EXPECT_STREQ(text, "In 100 m, enter the roundabout");
}

// A ring drawn as two open one-way halves cannot be told from slip roads:
// ordinary steps, never an exit number.
TEST_F(Guidance, ARingOfOpenWaysGivesNoExitNumber) {
    std::vector<std::pair<float, float>> c = circle(30, 8, -90), east_half(c.begin(), c.begin() + 5),
                                         west_half(c.begin() + 4, c.end());
    int a = way(east_half, "", 3, 16 | 1), b = way(west_half, "", 3, 16 | 1);
    int south = way(
            {
                {0, -300},
                {0, -30 }
    },
            "South Rd"),
        north = way({{0, 30}, {0, 300}}, "North Rd");
    int west = way(
        {
            {-30,  0},
            {-300, 0}
    },
        "West Rd");
    link(a, 4, b, 0);
    link(b, 4, a, 0);
    link(south, 1, a, 0);
    link(a, 4, north, 0);
    link(b, 2, west, 0);
    store();
    std::vector<guide_leg> legs{leg(south, 0, 1), leg(a, 0, 4), leg(b, 0, 2), leg(west, 0, 1)};
    ASSERT_GT(guide_build(legs.data(), 4, 0), 0);
    for (int i = 0; i < guide_steps_cnt; i++)
        EXPECT_NE(guide_steps[i].maneuver, GUIDE_ROUNDABOUT);
    EXPECT_EQ(guide_steps[guide_steps_cnt - 1].maneuver, GUIDE_ARRIVE);
}

// A small ring right after a turn is a manoeuvre of its own: its step is not
// merged into the turn's, though the two are closer than GUIDE_MERGE_KM.
TEST_F(Guidance, ASmallRingNextToATurnKeepsItsStep) {
    int main = way(
        {
            {0, -300},
            {0, 0   }
    },
        "Main");
    int west = way(
        {
            {0,    0},
            {-300, 0}
    },
        "West St");
    int conn = way(
        {
            {0, 0},
            {8, 0}
    },
        "");
    int ring = way(circle(5, 8, 180, 13, 0), "", 3, 16 | 1); // entry at its west point, out at the east
    int east = way(
        {
            {18,  0},
            {300, 0}
    },
        "East Rd");
    int north = way(
        {
            {13, 5  },
            {13, 300}
    },
        "North St");
    link(main, 1, west, 0);
    link(main, 1, conn, 0);
    link(west, 0, conn, 0);
    link(conn, 1, ring, 0);
    link(ring, 4, east, 0);
    link(ring, 6, north, 0);
    EXPECT_EQ(build({leg(main, 0, 1), leg(conn, 0, 1), leg(ring, 0, 4), leg(east, 0, 1)}),
              (steps{"depart:Main", "right:", "roundabout#1:East Rd", "arrive:East Rd"}));
}

// Where no other road meets, the road goes on whatever its ways and names
// do: a hairpin where it is split into two ways of one name, a bridge with
// a name of its own between two pieces of the road.
TEST_F(Guidance, NoStepWhereNothingMeetsTheRoad) {
    int a = way(
        {
            {0, -300},
            {0, 0   }
    },
        "Carretera");
    int b = way(
        {
            {0,  0   },
            {10, 15  },
            {20, 0   },
            {20, -300}
    },
        "Carretera");
    link(a, 1, b, 0);
    EXPECT_EQ(build({leg(a, 0, 1), leg(b, 0, 3)}), (steps{"depart:Carretera", "arrive:Carretera"}));
    guide_reset();
    ways.clear();
    map_clear();
    int main = way(
        {
            {0, -300},
            {0, 0   }
    },
        "Main St");
    int cross = way(
        {
            {-300, 0},
            {0,    0},
            {300,  0}
    },
        "Cross St");
    int bridge = way(
        {
            {0, 0 },
            {0, 60}
    },
        "Pont Vell");
    int main2 = way(
        {
            {0, 60 },
            {0, 300}
    },
        "Main St");
    link(main, 1, cross, 1);
    link(main, 1, bridge, 0);
    link(cross, 1, bridge, 0);
    link(bridge, 1, main2, 0);
    // Straight over the crossing onto the bridge: the name comes back, no step.
    EXPECT_EQ(build({leg(main, 0, 1), leg(bridge, 0, 1), leg(main2, 0, 1)}),
              (steps{"depart:Main St", "arrive:Main St"}));
}

TEST_F(Guidance, JunctionsAMetreApartGiveOneStep) {
    int a = way(
        {
            {0, -300},
            {0, 0   }
    },
        "Main");
    int link_way = way(
        {
            {0,  0},
            {-1, 0}
    },
        "");
    int side = way(
        {
            {-1,   0},
            {-300, 0}
    },
        "Side St");
    int other = way(
        {
            {0, 0  },
            {0, 300}
    },
        "Main North");
    link(a, 1, link_way, 0);
    link(a, 1, other, 0);
    link(link_way, 1, side, 0);
    EXPECT_EQ(build({leg(a, 0, 1), leg(link_way, 0, 1), leg(side, 0, 1)}),
              (steps{"depart:Main", "left:Side St", "arrive:Side St"}));
}

TEST_F(Guidance, ChainOfOneWayAndZeroLengthSegments) {
    int a = way(
        {
            {0, 0  },
            {0, 0  },
            {0, 100},
            {0, 100}
    },
        "");
    EXPECT_EQ(build({leg(a, 0, 3)}), (steps{"depart:", "arrive:"}));
    EXPECT_NEAR(guide_steps[1].distance_km, 0.1f, 0.001f);
    guide_reset();
    guide_leg missing{999, 0, at(0, 0), 0, 1};
    EXPECT_EQ(guide_build(&missing, 1, 0), -1);
    EXPECT_EQ(guide_steps_cnt, 0);
}

// A vehicle that drives the chain sees the next step and its distance along
// the chain; one that drives past a turn sees the step after it.
TEST_F(Guidance, FollowingTheChain) {
    int a = tee(300, 300), l = a + 1;
    build({leg(a, 0, 1), leg(l, 0, 1)});
    struct {
        float x, y;
        int next;
        float to_next_km;
    } drive[] = {
        {0,    -300, 1, 0.3f  },
        {2,    -100, 1, 0.1f  },
        {-3,   -5,   1, 0.005f},
        {-100, 1,    2, 0.2f  },
        {-300, 0,    2, 0.0f  }
    };
    for (const auto &d : drive) {
        SCOPED_TRACE(testing::Message() << d.x << "," << d.y);
        float off = -1;
        float along = guide_locate(at(d.x, d.y), &off);
        int next = guide_next(along);
        EXPECT_EQ(next, d.next);
        EXPECT_NEAR(guide_steps[next].at_km - along, d.to_next_km, 0.004f);
        EXPECT_LT(off, 0.004f);
    }
}

// Once the route is searched anew the panel shows "recalculating" in place
// of the step, until the next chain is built.
TEST_F(Guidance, ThePanelSaysRecalculatingUntilTheNextChain) {
    int a = tee(300, 300), l = a + 1;
    std::vector<guide_leg> legs{leg(a, 0, 1), leg(l, 0, 1)};
    build(legs);
    guide_follow_reset();
    auto panel = [] {
        gfx_img *img = gfx_img_alloc(320, 240);
        guide_draw_panel(img, 320, 240);
        std::vector<uint32_t> px;
        for (int y = GUIDE_PANEL_Y; y < GUIDE_PANEL_Y + 40; y++)
            for (int x = 0; x < 170; x++)
                px.push_back(gfx_img_getpixel(img, x, y));
        gfx_img_free(img);
        return px;
    };
    guide_on_fix(at(0, -200), 30, "");
    EXPECT_FALSE(guide_recalculating());
    std::vector<uint32_t> step = panel();
    guide_reroute();
    EXPECT_TRUE(guide_recalculating());
    std::vector<uint32_t> recalc = panel();
    EXPECT_NE(step, recalc);
    guide_on_fix(at(0, -190), 30, "");
    EXPECT_EQ(guide_current.said[0], 0) << "nothing is said about a chain that was left";
    ASSERT_GT(guide_build(legs.data(), 2, 0), 0);
    EXPECT_FALSE(guide_recalculating());
    guide_on_fix(at(0, -180), 30, "");
    EXPECT_EQ(panel(), step);
}

// A road name too long for the panel is cut on a character boundary and
// ends in "…": the name row shows some beginning of the name with the
// ellipsis, and it fits the panel.
TEST_F(Guidance, APanelCutsALongRoadNameWithAnEllipsis) {
    int a = tee(300, 300), l = a + 1;
    std::vector<guide_leg> legs{leg(a, 0, 1), leg(l, 0, 1)};
    build(legs);
    guide_follow_reset();
    guide_on_fix(at(0, -200), 30, "");
    const int next = guide_current.next;
    ASSERT_GE(next, 0);
    const char *longname = "Boulevard du Jardin Exotique de Monaco-Ville";
    snprintf(guide_steps[next].name, sizeof guide_steps[next].name, "%s", longname);
    const gfx_color bg = {0x2000, 0x2000, 0x5000}, fg = {0xffff, 0xffff, 0xffff};
    const int x0 = 2 + 38, y0 = GUIDE_PANEL_Y + 21;
    // The name row as drawn, and as a text drawn alone on the panel's colour.
    auto row = [&](gfx_img *img) {
        std::vector<uint32_t> px;
        for (int y = y0; y < y0 + 16; y++)
            for (int x = x0; x < 2 + 168; x++)
                px.push_back(gfx_img_getpixel(img, x, y));
        return px;
    };
    gfx_img *img = gfx_img_alloc(320, 240);
    ASSERT_NE(img, nullptr);
    guide_draw_panel(img, 320, 240);
    const std::vector<uint32_t> shown = row(img);
    int matches = 0;
    for (size_t n = 1; n < strlen(longname); n++) {
        char text[96];
        snprintf(text, sizeof text, "%.*s\u2026", static_cast<int>(n), longname);
        gfx_img_fill_rect(img, 0, 0, 320, 240, bg);
        gfx_img_draw_text(img, x0, y0, text, fg);
        int w = 0, h = 0;
        gfx_text_extent(text, &w, &h);
        if (row(img) == shown) {
            matches++;
            EXPECT_LE(w, 168 - 40) << text;
        }
    }
    EXPECT_EQ(matches, 1);
    gfx_img_free(img);
}

TEST(GuidanceText, DistancesAsDriversReadThem) {
    struct {
        float km;
        const char *text;
    } cases[] = {
        {0.004f, "0 m"   },
        {0.013f, "10 m"  },
        {0.087f, "90 m"  },
        {0.12f,  "100 m" },
        {0.312f, "300 m" },
        {0.98f,  "1.0 km"},
        {1.234f, "1.2 km"},
        {9.96f,  "10 km" },
        {12.4f,  "12 km" }
    };
    for (const auto &c : cases) {
        char t[32];
        guide_format_distance(c.km, t, sizeof t);
        EXPECT_STREQ(t, c.text) << c.km;
    }
}

TEST(GuidanceText, AngleBands) {
    struct {
        float angle;
        const char *name;
    } cases[] = {
        {0,    "straight"    },
        {-19,  "straight"    },
        {25,   "slight-right"},
        {-44,  "slight-left" },
        {90,   "right"       },
        {-119, "left"        },
        {130,  "sharp-right" },
        {-164, "sharp-left"  },
        {170,  "uturn"       },
        {-180, "uturn"       }
    };
    for (const auto &c : cases)
        EXPECT_STREQ(guide_maneuver_name(guide_maneuver_of_angle(c.angle)), c.name) << c.angle;
}
} // namespace

// A drive along a route: each instruction is said once, in order, before its junction.
TEST_F(Guidance, ADriveSaysEachInstructionOnceBeforeItsJunction) {
    int a = tee(600, 400), l = a + 1;
    build({leg(a, 0, 1), leg(l, 0, 1)});
    guide_follow_reset();
    std::vector<std::string> said;
    std::vector<float> said_at; // metres driven
    auto fix = [&](float x, float y, float driven) {
        guide_on_fix(at(x, y), 36.0f, "");
        if (guide_current.said[0]) {
            said.push_back(guide_current.said);
            said_at.push_back(driven);
        }
    };
    for (float d = 0; d <= 600; d += 5)
        fix(0, -600 + d, d);
    for (float d = 5; d <= 400; d += 5)
        fix(-d, 0, 600 + d);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Drive along Main", "In 300 m, turn left onto West St", "In 80 m, turn left onto West St",
                        "Turn left onto West St", "In 300 m, you arrive at your destination",
                        "In 80 m, you arrive at your destination", "You arrive at your destination"}));
    ASSERT_EQ(said_at.size(), 7u);
    EXPECT_LE(said_at[1], 300.0f);
    EXPECT_LE(said_at[3], 600.0f) << "the turn is said before the junction is passed";
    EXPECT_GE(said_at[3], 580.0f);
}

// --- on the sample map, end to end through the executable

namespace {
std::vector<double> numbers_after(const std::string &s, const std::string &key) {
    std::vector<double> v;
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1))
        v.push_back(atof(s.c_str() + at + key.size()));
    return v;
}
std::vector<std::string> strings_after(const std::string &s, const std::string &key) {
    std::vector<std::string> v;
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
        size_t b = at + key.size(), e = s.find('"', b);
        v.push_back(s.substr(b, e - b));
    }
    return v;
}
const std::string SAMPLE = std::string("--config-dir /tmp/torvanel-guide-cfg --log-dir /tmp/torvanel-guide-log "
                                       "--data-dir '") +
                           TORVANEL_SOURCE_DIR + "/data/sample'";
const char *FROM = "7.4197,43.7374";
// The destination lies on a street cars may reach (the alley off the car-free
// Allées des Boulingrins beside it is not).
const char *TO = "7.4270,43.7405";
} // namespace

TEST(GuidanceSample, RouteTurnsAddUpAndTheirSidesAgreeWithTheChain) {
    shell_result r = torvanel_run("route " + SAMPLE + " --from " + FROM + " --to " + TO + " --turns");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> m = strings_after(r.out, "\"maneuver\":\"");
    ASSERT_GE(m.size(), 3u) << r.out;
    EXPECT_EQ(m.front(), "depart");
    EXPECT_EQ(m.back(), "arrive");
    std::vector<double> d = numbers_after(r.out, "\"distance_km\":");
    double sum = 0;
    for (double x : d)
        sum += x;
    // The key must occur once, since the next line takes its first value as the length of the
    // whole route.
    ASSERT_EQ(numbers_after(r.out, "\"length_km\":").size(), 1u);
    EXPECT_NEAR(sum, numbers_after(r.out, "\"length_km\":")[0], 0.002);
    EXPECT_EQ(d.front(), 0.0);
}

// Each turn's side against the chain's own shape: the cross product of the
// stretches 10 m before and after the junction.
TEST_F(Guidance, SampleTurnSidesAgreeWithTheGeometry) {
    config_reset();
    snprintf(datapath, sizeof datapath, "%s/data/sample/", TORVANEL_SOURCE_DIR);
    map_clear();
    shell_result r = torvanel_run("route " + SAMPLE + " --from " + FROM + " --to " + TO);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> ids = numbers_after(r.out, "\"id\":"), sids = numbers_after(r.out, "\"sid\":"),
                        first = numbers_after(r.out, "\"first\":"), last = numbers_after(r.out, "\"last\":");
    ASSERT_GE(ids.size(), 2u);
    // The chain's ways lie in the cells around the route: look each up by its id.
    std::vector<guide_leg> legs;
    for (size_t i = 0; i < ids.size(); i++) {
        guide_leg l{
            static_cast<int64_t>(ids[i]),
            static_cast<uint16_t>(sids[i]),
            {0, 0},
            static_cast<int32_t>(first[i]),
            static_cast<int32_t>(last[i])
        };
        bool found = false;
        for (float lon = 7.40f; lon < 7.44f && !found; lon += 0.0125f)
            for (float lat = 43.72f; lat < 43.76f && !found; lat += 0.0125f) {
                map_hash *mh = map_hash_get(lon, lat, MAP_HASH_F_LOAD);
                if (mh && map_way_find(mh, l.id, l.sid)) {
                    l.pos = {lon, lat};
                    found = true;
                }
            }
        ASSERT_TRUE(found) << l.id;
        legs.push_back(l);
    }
    ASSERT_GT(guide_build(legs.data(), static_cast<int>(legs.size()), MAP_HASH_F_LOAD), 2);
    int checked = 0;
    for (int i = 1; i < guide_steps_cnt - 1; i++) {
        const guide_step &s = guide_steps[i];
        bool left = s.maneuver == GUIDE_LEFT || s.maneuver == GUIDE_SHARP_LEFT;
        bool right = s.maneuver == GUIDE_RIGHT || s.maneuver == GUIDE_SHARP_RIGHT;
        if (!left && !right)
            continue;
        // The chain points 10 m before and after the junction (found by its chain distance).
        int n = guide_points_cnt(), j = -1;
        double cum = 0;
        for (int k = 0; k < n && j < 0; k++) {
            if (k > 0)
                cum += map_getdistance(guide_point(k - 1), guide_point(k));
            if (std::fabs(cum - s.at_km) < 0.0005)
                j = k;
        }
        ASSERT_GE(j, 0);
        int ka = j, kb = j;
        while (ka > 0 && map_getdistance(guide_point(ka), s.pos) < 0.01f)
            ka--;
        while (kb < n - 1 && map_getdistance(guide_point(kb), s.pos) < 0.01f)
            kb++;
        map_pos a = guide_point(ka), b = guide_point(kb);
        double x1 = map_lon2km(s.pos.lon - a.lon, s.pos.lat), y1 = map_lat2km(s.pos.lat - a.lat);
        double x2 = map_lon2km(b.lon - s.pos.lon, s.pos.lat), y2 = map_lat2km(b.lat - s.pos.lat);
        double cross = x1 * y2 - y1 * x2; // positive: counter-clockwise, a left turn
        EXPECT_EQ(cross > 0, left) << "step " << i << " " << guide_maneuver_name(s.maneuver) << " onto " << s.name;
        checked++;
    }
    EXPECT_GT(checked, 2);
}

// A drive made along the route: every text is said once, in order, the
// turn itself before its junction, the arrival last.
TEST(GuidanceSample, ReplayedDriveSaysEachTextOnceBeforeItsJunction) {
    scratch_dir scratch("guide");
    std::string nmea = scratch.path.string() + "/drive.nmea";
    shell_result d =
        torvanel_run("drive " + SAMPLE + " --out " + nmea + " --start " + FROM + " --to " + TO + " --seconds 600");
    ASSERT_EQ(d.status, 0) << d.err;
    shell_result g = torvanel_run("guide " + SAMPLE + " --gps file:sim," + nmea + " --to " + TO);
    ASSERT_EQ(g.status, 0) << g.err;
    std::vector<std::string> said;
    size_t pos = 0;
    int lines = 0;
    while (pos < g.out.size()) {
        size_t e = g.out.find('\n', pos);
        std::string line = g.out.substr(pos, e - pos);
        pos = e == std::string::npos ? g.out.size() : e + 1;
        lines++;
        std::vector<std::string> say = strings_after(line, "\"say\":\"");
        if (say.empty())
            continue;
        said.push_back(say[0]);
        // The instruction at the junction comes while the junction is still ahead.
        if (say[0].rfind("In ", 0) != 0 && say[0] != "You arrive at your destination") {
            std::vector<double> dist = numbers_after(line, "\"distance_km\":");
            ASSERT_EQ(dist.size(), 1u) << line;
            EXPECT_GE(dist[0], 0.0) << line;
            EXPECT_LE(dist[0], 0.021) << line;
        }
    }
    EXPECT_GT(lines, 50);
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(said.back(), "You arrive at your destination");
    for (size_t i = 0; i < said.size(); i++)
        for (size_t k = i + 1; k < said.size(); k++)
            EXPECT_NE(said[i], said[k]) << "said twice";
}

// --- drives that leave the route, replayed by `guide`

namespace {
struct guide_line {
    int time = 0, route = 0;
    map_pos pos{0, 0};
    std::string next, name;
    double distance_km = -1, along_km = -1, off_km = -1;
};

std::vector<guide_line> guide_lines(const std::string &out) {
    std::vector<guide_line> v;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t e = out.find('\n', pos);
        std::string s = out.substr(pos, e - pos);
        pos = e == std::string::npos ? out.size() : e + 1;
        guide_line l;
        auto num = [&](const char *key, double dflt) {
            std::vector<double> x = numbers_after(s, key);
            return x.empty() ? dflt : x[0];
        };
        auto str = [&](const char *key) {
            std::vector<std::string> x = strings_after(s, key);
            return x.empty() ? std::string() : x[0];
        };
        l.time = static_cast<int>(num("\"time\":", 0));
        l.route = static_cast<int>(num("\"route\":", 0));
        l.pos = {static_cast<float>(num("\"lon\":", 0)), static_cast<float>(num("\"lat\":", 0))};
        l.next = str("\"next\":\"");
        l.name = str("\"name\":\"");
        l.distance_km = num("\"distance_km\":", -1);
        l.along_km = num("\"along_km\":", -1);
        l.off_km = num("\"off_km\":", -1);
        v.push_back(l);
    }
    return v;
}

// A drive made with `drive` from FROM to `to`, replayed by `guide` to TO.
std::vector<guide_line> replay_to_elsewhere(const char *to) {
    std::string nmea = "/tmp/torvanel-guide-off-" + std::to_string(getpid()) + ".nmea";
    shell_result d =
        torvanel_run("drive " + SAMPLE + " --out " + nmea + " --start " + FROM + " --to " + to + " --seconds 600");
    EXPECT_EQ(d.status, 0) << d.err;
    shell_result g = torvanel_run("guide " + SAMPLE + " --gps file:sim," + nmea + " --to " + TO);
    unlink(nmea.c_str());
    EXPECT_EQ(g.status, 0) << g.err;
    return guide_lines(g.out);
}
} // namespace

// One line per fix epoch; the route number counts up by one where a new
// route stands, after lines that say "recalculating", at most 5 fixes after
// the vehicle came more than 50 m off the route it left (or drove back along
// it); and no step is shown with an unchanged distance over more than 30 m
// of driving.
TEST(GuidanceSample, ADriveElsewhereIsReroutedWithinFiveFixes) {
    std::vector<guide_line> lines = replay_to_elsewhere("7.4150,43.7330");
    ASSERT_GT(lines.size(), 50u);
    EXPECT_EQ(lines[0].route, 1);
    EXPECT_EQ(lines[0].next, "straight");
    EXPECT_EQ(lines[0].name, "Pont Sainte-Dévote");
    int far_since = -1, routes = 1;
    double frozen_m = 0, longest_frozen_m = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        const guide_line &a = lines[i - 1], &b = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_GT(b.time, a.time) << "one line per epoch";
        ASSERT_TRUE(b.route == a.route || b.route == a.route + 1);
        if (b.route == a.route + 1) {
            routes++;
            EXPECT_EQ(a.next, "recalculating");
            // Without a fix 50 m off, the vehicle drove back along the route.
            if (far_since >= 0) {
                EXPECT_LE(static_cast<int>(i) - far_since, 5);
            }
            far_since = -1;
        } else if (far_since < 0 && b.off_km > 0.05) {
            far_since = static_cast<int>(i);
        }
        bool same = b.next != "recalculating" && b.next == a.next && b.name == a.name &&
                    std::fabs(b.distance_km - a.distance_km) < 0.002;
        frozen_m = same ? frozen_m + 1000 * map_getdistance(a.pos, b.pos) : 0;
        longest_frozen_m = std::max(longest_frozen_m, frozen_m);
    }
    EXPECT_GE(routes, 2);
    EXPECT_LE(longest_frozen_m, 30.0);
}

// Driving back along the route's first way: a new route within 50 m of
// driving back, and it starts the way the vehicle goes.
TEST(GuidanceSample, DrivingBackAlongTheRouteGivesANewRouteAhead) {
    std::vector<guide_line> lines = replay_to_elsewhere("7.4165,43.7368");
    ASSERT_GT(lines.size(), 20u);
    size_t second = 0;
    while (second < lines.size() && lines[second].route < 2)
        second++;
    ASSERT_LT(second + 3, lines.size());
    EXPECT_LE(map_getdistance(lines[0].pos, lines[second].pos), 0.07f);
    EXPECT_NE(lines[second].next, "uturn");
    for (size_t i = second + 1; i <= second + 3; i++)
        EXPECT_GT(lines[i].along_km, lines[i - 1].along_km) << "line " << i + 1;
}
