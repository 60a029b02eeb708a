// The routing run in the window: Ctrl+D sets the view centre as the
// destination while the recorded drive on the sample map is replayed; the
// window keeps handling its events (the GPS ticks go on, frames are drawn),
// the chain stands and is drawn in pink, the run follows the drive, and a
// second Ctrl+D stops it.
#include "../draw/draw_fixture.h"

#include "app/app_routing.h"
#include "gps/gps_device.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"
#include "routing/routing.h"

#include <set>

namespace {

struct window_script {
    int calls = 0;
    int onway_fixes = 0;
    float first_dist = -1, last_dist = -1;
    int32_t last_time = 0;
    std::set<int> states;
    bool stop_sent = false;
} script;

// Each pass of the routing loop: a timer tick for the window to take (every
// 200th pass while searching, when the loop takes one), and the second press
// once the vehicle has driven a while on the chain.
void window_pass() {
    window_script &s = script;
    s.calls++;
    route_data *r = route;
    s.states.insert(r->state);
    if (r->state != ROUTE_CALC || s.calls % ROUTE_UPDATE_PASSES == 1)
        wnd_post_message(hMainWnd, WND_TIMER, TIMER_CYCLICLOOP_ID, 0);
    if (r->state == ROUTE_ONWAY && drawgps_data.time != s.last_time) {
        s.last_time = drawgps_data.time;
        if (s.first_dist < 0)
            s.first_dist = r->dest_dist;
        s.last_dist = r->dest_dist;
        s.onway_fixes++;
    }
    if (!s.stop_sent && (s.onway_fixes >= 100 || s.calls > 3000000)) {
        wnd_headless_key('D', WND_MOD_CTRL);
        s.stop_sent = true;
    }
}

class RouteWindow : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        routing_reset();
        config_reset();
        config_set_override((root / "cfg").c_str(), TORVANEL_SOURCE_DIR "/data/sample", (root / "log").c_str());
        config_init();
        map_clear();
        app_bind(APP_BIND_SPINE | APP_BIND_ROUTING);
        script = window_script{};
        route_pass_hook = window_pass;
    }
    void TearDown() override {
        gps_stop();
        routing_reset();
        DrawTest::TearDown();
    }
};

TEST_F(RouteWindow, CtrlDRoutesToTheViewCentreAlongTheReplayedDriveAndStopsOnTheSecondPress) {
    draw_setscalef(0.002f);
    open_window(240, 320);
    gps_set_device("file:sim," TORVANEL_SOURCE_DIR "/data/sample/drive.nmea");
    gps_start();
    for (int i = 0; i < 5; i++)
        tick();
    ASSERT_TRUE(drawgps_data.valid);
    ASSERT_NE(drawgps_on_way_id, 0);
    // The destination: where the recorded drive is after two minutes. The map is
    // moved there as a tap would (which also stops the view following the vehicle).
    draw_del_flag(DRAW_F_FOLLOW);
    view_lon = 7.417877f;
    view_lat = 43.734220f;

    wnd_headless_key('D', WND_MOD_CTRL);
    pump(); // the whole routing run happens inside this key's command

    ASSERT_NE(route, nullptr);
    EXPECT_FALSE(route_running());
    EXPECT_EQ(route->state, ROUTE_ABORT) << "ended by the second press";
    EXPECT_TRUE(script.stop_sent);
    EXPECT_TRUE(script.states.count(ROUTE_CALC));
    EXPECT_TRUE(script.states.count(ROUTE_ONWAY));
    EXPECT_GE(script.onway_fixes, 100) << "the GPS went on while the run was in progress";
    EXPECT_LT(script.last_dist, script.first_dist) << "distance kept up to date while driving towards the destination";
    EXPECT_GT(route->chain.cnt, 0);
    EXPECT_NEAR(route->dest.lon, 7.417877f, 1e-5f);
    // Guidance was built on the chain and followed the vehicle.
    EXPECT_GT(guide_steps_cnt, 1);
    EXPECT_GT(guide_current.along_km, 0.1f);

    // The state record stays drawn after the run: the chain in pink, "abort" in the state line.
    draw_del_flag(DRAW_F_FOLLOW);
    view_lon = route->pos.lon;
    view_lat = route->pos.lat;
    draw();
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color[8][3])), 0) << "the chain";
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color[7][3])), 0) << "the state line, the destination cross";
    // With the debug flag the search's lists are drawn too: open ways in blue, expanded ones in red.
    draw_set_flag(DRAW_F_DEBUG);
    draw();
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color[1][2])), 0) << "expanded ways";
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color[6][3])), 0) << "the list figures";
    // A tap on the route box jumps to where the search came nearest to the vehicle.
    pen(WND_PENDOWN, 50, H - 16);
    pen(WND_PENUP, 50, H - 16);
    EXPECT_EQ(view_lon, route->closest_pos.lon);
    EXPECT_EQ(view_lat, route->closest_pos.lat);
}

} // namespace
