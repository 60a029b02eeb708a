// Routes across Andorra, when TORVANEL_TEST_ANDORRA names an andorra.osm.pbf
// (an OpenStreetMap extract, not kept in the repository): the extract is
// imported into a temporary directory, routes between fixed road points are
// found and drivable, and in the window a drive made on the imported map is
// replayed while Ctrl+D routes to a point of it. Skipped without the file.
#include "../draw/draw_fixture.h"
#include "../shell_run.h"
#include "route_fixture.h"

#include "app/app_routing.h"
#include "gps/gps_device.h"
#include "support/files.h"

#include <cstdlib>

namespace {

// The imported extract's directory ("" without one), removed when the program ends.
std::string dir;
bool tried = false;
struct cleanup {
    ~cleanup() {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
} cleanup_at_exit;

// Imports the extract once per program into a directory of its own; "" when there is none.
std::string andorra_tiles() {
    if (tried)
        return dir;
    tried = true;
    const char *pbf = getenv("TORVANEL_TEST_ANDORRA");
    if (!pbf || access(pbf, R_OK) != 0)
        return dir;
    std::string d = scratch_make("andorra").string();
    if (d.empty())
        return dir;
    shell_result r = torvanel_run(std::string("import '") + pbf + "' --out '" + d + "' --quiet", true);
    if (r.status != 0) {
        ADD_FAILURE() << "import failed: " << r.out;
        return dir;
    }
    r = torvanel_run("drive --data-dir '" + d + "' --out '" + d +
                         "/drive.nmea' --start 1.5209,42.5063 --seconds 200 --seed 3 --config-dir '" + d +
                         "/cfg' --log-dir '" + d + "/log'",
                     true);
    if (r.status != 0) {
        ADD_FAILURE() << "drive failed: " << r.out;
        return dir;
    }
    dir = d;
    return dir;
}

class RouteAndorra : public RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        if (andorra_tiles().empty())
            GTEST_SKIP() << "TORVANEL_TEST_ANDORRA does not name a readable andorra.osm.pbf";
        config_reset();
        config_set_override((root / "cfg").c_str(), andorra_tiles().c_str(), (root / "log").c_str());
        config_init();
        map_clear();
    }
};

TEST_F(RouteAndorra, RoutesAcrossTheCountryAreFoundAndDrivable) {
    // km: Routino's motorcar --shortest on the same points of the same extract.
    struct row {
        map_pos from, to;
        float ref_km;
    } rows[] = {
        {{1.491678f, 42.455269f}, {1.730897f, 42.542641f}, 39.23f},
        {{1.499686f, 42.441475f}, {1.704753f, 42.542110f}, 37.76f},
        {{1.517564f, 42.582375f}, {1.498867f, 42.494286f}, 14.20f},
        {{1.512679f, 42.548027f}, {1.477885f, 42.579620f}, 5.33f },
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.from.lon) + "," + std::to_string(c.from.lat));
        ASSERT_EQ(run(c.from, c.to), ROUTE_ONWAY);
        expect_drivable(&route->chain);
        EXPECT_GE(route->chain.len, c.ref_km * 0.9f);
        EXPECT_LE(route->chain.len, c.ref_km * 1.3f);
    }
}

struct drive_script {
    int calls = 0, onway_fixes = 0, last_time = 0;
    bool stop_sent = false;
} dscript;

void drive_pass() {
    dscript.calls++;
    route_data *r = route;
    if (r->state != ROUTE_CALC || dscript.calls % ROUTE_UPDATE_PASSES == 1)
        wnd_post_message(hMainWnd, WND_TIMER, TIMER_CYCLICLOOP_ID, 0);
    if (r->state == ROUTE_ONWAY && drawgps_data.time != dscript.last_time) {
        dscript.last_time = drawgps_data.time;
        dscript.onway_fixes++;
    }
    if (!dscript.stop_sent && (dscript.onway_fixes >= 150 || dscript.calls > 3000000)) {
        wnd_headless_key('D', WND_MOD_CTRL);
        dscript.stop_sent = true;
    }
}

class RouteAndorraWindow : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        if (andorra_tiles().empty())
            GTEST_SKIP() << "TORVANEL_TEST_ANDORRA does not name a readable andorra.osm.pbf";
        routing_reset();
        config_reset();
        config_set_override((root / "cfg").c_str(), andorra_tiles().c_str(), (root / "log").c_str());
        config_init();
        map_clear();
        app_bind(APP_BIND_SPINE | APP_BIND_ROUTING);
        dscript = drive_script{};
        route_pass_hook = drive_pass;
    }
    void TearDown() override {
        gps_stop();
        routing_reset();
        DrawTest::TearDown();
    }
};

TEST_F(RouteAndorraWindow, ReplayedDriveIsFollowedAndTheChainDrawn) {
    draw_setscalef(0.002f);
    open_window(240, 320);
    gps_set_device(("file:sim," + andorra_tiles() + "/drive.nmea").c_str());
    gps_start();
    for (int i = 0; i < 5; i++)
        tick();
    ASSERT_TRUE(drawgps_data.valid);
    draw_del_flag(DRAW_F_FOLLOW);
    view_lon = 1.5f;
    view_lat = 42.5f;
    wnd_headless_key('D', WND_MOD_CTRL);
    pump();
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->state, ROUTE_ABORT);
    EXPECT_GE(dscript.onway_fixes, 150);
    EXPECT_GE(route->searches, 1);
    EXPECT_GT(route->chain.cnt, 0);
    draw_set_flag(DRAW_F_FOLLOW);
    view_lon = route->pos.lon;
    view_lat = route->pos.lat;
    draw();
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color[8][3])), 0) << "the chain";
}

} // namespace
