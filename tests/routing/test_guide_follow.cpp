// Guidance while the route is driven, through the routing run on a small grid:
// leaving the chain's driven part (along a chain way past its turn, or back
// against the chain's direction), "recalculating" until the new chain
// stands, and a new chain that starts in the vehicle's direction of travel.
#include "route_fixture.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

std::function<void()> &on_pass = route_on_pass;

class GuideFollow : public RoutePassTest {
  protected:
    // The vehicle at the grid point x, y moving at 30 km/h on the course.
    void drive_at(float x, float y, float course) {
        hold_at(at(x, y));
        hold_fix.speed = 30;
        hold_fix.course = course;
    }
    // The direction the chain's first leg is driven: +1 in point order, -1 against, 0 no length.
    static int first_leg_dir() {
        const rtchainway &c = route->chain.list[0];
        return c.last > c.first ? 1 : (c.last < c.first ? -1 : 0);
    }
};

// The vehicle leaves the chain's driven part in two ways, 10 m a fix; the
// new search starts at the fix the rule names and the panel says
// "recalculating" from 25 m on until the new chain stands.
TEST_F(GuideFollow, LeavingTheDrivenPartStartsANewSearch) {
    struct row {
        const char *what;
        float x0, y0; // start, grid units of 100 m
        float dx;     // per fix along the bottom row (way 100)
        float dest_x, dest_y;
        float course;
        int research_fix; // the fix at which the new search starts
    } rows[] = {
  // The chain: east along the bottom row to x = 2, then north. The
  // vehicle goes on along the bottom row: more than 50 m from the
  // driven part from x = 2.6 on, the fifth such fix starts the search.
        {"on along a chain way past its turn", 1.55f, 0, 0.1f,    2, 3,    90,  14},
 // The chain: east along the bottom row. The vehicle drives west on
  // it: 50 m back along the chain at the fifth fix.
        {"back against the chain's direction", 2.05f, 0, -0.115f, 4, 0.5f, 270, 5 },
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        routing_reset();
        route_pass_hook = route_pass_script;
        route_src = route_source{hold_running_fn, hold_position_fn, hold_onway_fn};
        net.clear();
        map_clear();
        grid(5);
        build();
        hold_at(at(c.x0, c.y0));
        hold_fix.speed = 0;
        int fixes = 0, research_fix = -1, recalc_from = -1, new_route_fix = -1, phase = 0;
        bool recalc_until_new = true;
        on_pass = [&] {
            route_data *r = route;
            switch (phase) {
            case 0: // the first chain stands
                phase = r->state == ROUTE_ONWAY ? 1 : 0;
                return;
            case 1: // driving; guide_on_fix has seen the last fix
                if (r->state == ROUTE_ONWAY) {
                    if (recalc_from < 0 && guide_recalculating())
                        recalc_from = fixes;
                    if (fixes < 40) {
                        fixes++;
                        drive_at(c.x0 + c.dx * static_cast<float>(fixes), c.y0, c.course);
                    }
                    return;
                }
                research_fix = fixes;
                phase = 2;
                [[fallthrough]];
            case 2: // searching anew: the panel says so
                if (r->state != ROUTE_ONWAY) {
                    recalc_until_new = recalc_until_new && guide_recalculating();
                    return;
                }
                new_route_fix = fixes;
                route_stop();
                phase = 3;
                return;
            }
        };
        route_start(at(c.dest_x, c.dest_y));
        EXPECT_EQ(research_fix, c.research_fix);
        EXPECT_GE(recalc_from, 1);
        EXPECT_LT(recalc_from, research_fix) << "the panel turns before the search starts";
        EXPECT_TRUE(recalc_until_new);
        EXPECT_EQ(new_route_fix, research_fix) << "no fix on the way between the old chain and the new one";
        EXPECT_EQ(route->searches, 2);
    }
}

// A new chain begins the way the vehicle drives: round the block when the
// destination lies behind, "Turn around when possible" only where the way
// ahead leads nowhere.
TEST_F(GuideFollow, ANewChainStartsInTheDirectionOfTravel) {
    grid(4);
    // A dead end east of the grid's bottom right corner.
    int spur = way(300, {
                            {3, 0},
                            {4, 0},
                            {5, 0}
    });
    link(spur, 0, 0, 3);
    link(spur, 0, 7, 0);
    build();
    struct row {
        const char *what;
        float x, y, speed, course;
        float dest_x, dest_y;
        int dir;    // expected direction of the first leg along its way's points
        bool uturn; // the first step says to turn
    } rows[] = {
        {"destination behind: round the block",    2.4f, 0, 30, 90,  0, 0.5f, 1,  false},
        {"destination ahead",                      0.4f, 0, 30, 90,  3, 0.5f, 1,  false},
        {"heading west",                           2.4f, 0, 30, 270, 0, 0.5f, -1, false},
        {"standing: the shortest way",             2.4f, 0, 0,  90,  0, 0.5f, -1, false},
        {"course unknown",                         2.4f, 0, 30, NAN, 0, 0.5f, -1, false},
        {"a dead end ahead: the only way is back", 4.3f, 0, 30, 90,  0, 0.5f, -1, true },
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        drive_at(c.x, c.y, c.course);
        hold_fix.speed = c.speed;
        route_run(at(c.dest_x, c.dest_y), 1);
        ASSERT_EQ(route->state, ROUTE_ONWAY);
        expect_drivable(&route->chain);
        EXPECT_EQ(first_leg_dir(), c.dir);
        ASSERT_GT(guide_steps_cnt, 1);
        EXPECT_EQ(guide_steps[0].maneuver == GUIDE_UTURN, c.uturn);
        if (c.uturn) {
            // Said at the first fix on the chain.
            guide_follow_reset();
            guide_on_fix(map_pos{hold_fix.lon, hold_fix.lat}, hold_fix.speed, "");
            EXPECT_STREQ(guide_current.said, "Turn around when possible");
        }
        // The vehicle's way has all its links again once the chain is made.
        map_way *w = route_way_get(route->chain.list[0].pos, route->chain.list[0].id, route->chain.list[0].sid, 0);
        ASSERT_NE(w, nullptr);
        for (const net_way &nw : net)
            if (nw.w.id == w->id) {
                EXPECT_EQ(w->n_cnt, static_cast<int>(nw.n.size()));
            }
    }
}

} // namespace
