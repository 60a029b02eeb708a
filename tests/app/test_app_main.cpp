// The main window's dispatch, driven through the headless backend as a user
// would drive it: keys, pen presses and releases, timer ticks, the close
// button; then the outcome is checked.
#include "app/app_bind.h"
#include "app/app_config.h"
#include "app/app_main.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"
#include "platform/gfx.h"
#include "platform/menubar.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "support/files.h"
#include "support/web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<gui_evt> gui_seen;
int gui_takes = 0; // what the fake topmost window answers
int route_stops = 0;
time_t fake_now = 1000;

int fake_gui(gui_evt ev) {
    gui_seen.push_back(ev);
    return gui_takes;
}

long count_files(const std::string &root) {
    long n = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        n += e.is_regular_file() || e.is_socket();
    return n;
}

class AppMainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratch_make("wm");
        ASSERT_FALSE(dir.empty());
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        gfx_reset();
        draw_reset();
        draw_view_reset();
        gps_reset();
        gps_device_reset();
        drawgps_reset();
        config_reset();
        map_loadsave_reset();
        ml_reset();
        config_set_override((dir + "/c").c_str(), (dir + "/d").c_str(), (dir + "/l").c_str());
        gui_seen.clear();
        gui_takes = 0;
        route_stops = 0;
        fake_now = 1000;
        draw_clock = [] { return fake_now; };
    }
    void TearDown() override {
        gps_stop();
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        draw_reset();
        gfx_reset();
        map_loadsave_reset();
        config_reset();
        scratch_remove(dir);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Start-up up to the message loop, on the headless backend.
    void open() {
        config_init();
        config_load();
        map_init();
        wnd_select_backend(WND_BACKEND_HEADLESS);
        ASSERT_EQ(InitApplication(), 1);
        ASSERT_EQ(InitInstance(1), 1);
        gui_event_hook = fake_gui;
        route_stop_hook = [] { route_stops++; };
    }
    // Lets the window handle n events, as a long job would.
    static void steps(int n) {
        for (int i = 0; i < n; i++)
            main_wnd_update();
    }
    std::string dir;
};

TEST_F(AppMainTest, ReleasedKeysReachTheGuiAsTheirCodes) {
    open();
    struct row {
        uint32_t vk;
        int key; // 0: no event
    } cases[] = {
        {WND_VK_BACK,         0xff08},
        {WND_VK_ESCAPE,       0xff1b},
        {WND_VK_RETURN,       0xff0d},
        {'A',                 0x41  },
        {'7',                 '7'   },
        {' ',                 ' '   },
        {9,                   0     },
        {WND_VK_OTHER + 62,   0xffff},
        {WND_VK_OTHER + 0x50, 0xff51},
        {WND_VK_OTHER + 0x4F, 0xff53},
        {'-',                 '-'   },
        {'=',                 '='   },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vk);
        gui_seen.clear();
        wnd_headless_key(c.vk, 0);
        steps(3);
        if (!c.key) {
            EXPECT_TRUE(gui_seen.empty());
            continue;
        }
        ASSERT_EQ(gui_seen.size(), 1u);
        EXPECT_EQ(gui_seen[0].type, GUI_EVT_KEYUP);
        EXPECT_EQ(gui_seen[0].key, c.key);
    }
}

TEST_F(AppMainTest, PressTakenByTheGuiNeverReachesTheMapButMovesDo) {
    open();
    gui_takes = 1;
    wnd_headless_pen(WND_PENDOWN, 30, 40);
    wnd_headless_pen(WND_PENMOVE, 31, -7);
    wnd_headless_pen(WND_PENUP, 31, 41);
    steps(4);
    ASSERT_EQ(gui_seen.size(), 3u);
    EXPECT_EQ(gui_seen[0].type, GUI_EVT_PENDOWN);
    EXPECT_EQ(gui_seen[0].button, 1);
    EXPECT_EQ(gui_seen[1].type, GUI_EVT_PENMOVE);
    EXPECT_EQ(gui_seen[1].y, -7); // above the window: a negative y
    EXPECT_EQ(gui_seen[1].button, 0);
    EXPECT_EQ(mousebtn, 0);    // the map never saw the press
    EXPECT_EQ(mousepos.x, 31); // but it saw the move
    EXPECT_EQ(mousepos.y, -7);

    // The same press with no window taking it starts a gesture on the map.
    gui_takes = 0;
    wnd_headless_pen(WND_PENDOWN, 30, 40);
    steps(1);
    EXPECT_EQ(mousebtn, 1);
    wnd_headless_pen(WND_PENUP, 30, 40);
    steps(1);
    EXPECT_EQ(mousebtn, 0);
}

TEST_F(AppMainTest, NestedTimerTickDoesNothing) {
    open();
    wnd_headless_pen(WND_PENDOWN, 10, 10);
    steps(2); // the press, then the first paint
    ASSERT_EQ(mousebtn, 1);
    fake_now += 5;    // held for five seconds
    timer_active = 1; // a tick is still on the stack
    long before = wnd_tick_count();
    steps(3);
    EXPECT_EQ(wnd_tick_count(), before + 3); // the ticks came...
    EXPECT_EQ(mousebtnpresslongtime, 0);     // ...and returned at once
    timer_active = 0;
    steps(1);
    EXPECT_EQ(mousebtnpresslongtime, 1);
    EXPECT_EQ(timer_active, 0);
}

TEST_F(AppMainTest, IdleWindowGetsNoTicksUntilAPressOrTheGpsWantsThem) {
    open();
    wnd_msg m;
    steps(3); // the first paint
    long before = wnd_tick_count();
    steps(5);
    EXPECT_EQ(wnd_peek_message(&m), 0);
    EXPECT_EQ(wnd_tick_count(), before) << "GPS stopped, no pen held: no ticks";
    // A press on the map: the ticks come again, and turn it long after a second.
    wnd_headless_pen(WND_PENDOWN, 10, 10);
    steps(2);
    ASSERT_EQ(mousebtn, 1);
    fake_now += 2;
    steps(2);
    EXPECT_GT(wnd_tick_count(), before);
    EXPECT_EQ(mousebtnpresslongtime, 1);
    wnd_headless_pen(WND_PENUP, 10, 10);
    steps(3);
    before = wnd_tick_count();
    steps(3);
    EXPECT_EQ(wnd_tick_count(), before) << "released: idle again";
}

TEST_F(AppMainTest, ZoomKeysStepTheScaleAndItsBands) {
    open();
    steps(1);
    const float s0 = view_scale;
    wnd_headless_key('-', 0);
    steps(1);
    EXPECT_FLOAT_EQ(view_scale, s0 * 1.5f);
    wnd_headless_key('+', WND_MOD_SHIFT);
    steps(1);
    EXPECT_FLOAT_EQ(view_scale, s0);
    // Out until the next band: way types above 1 are no longer drawn.
    for (int i = 0; i < 8 && draw_scaleband(view_scale) == 0; i++) {
        wnd_headless_key('-', 0);
        steps(1);
    }
    EXPECT_EQ(draw_scaleband(view_scale), 1);
    EXPECT_EQ(draw_type[2], 0);
    // The keys reached the GUI first; it did not take them, so they zoomed.
    EXPECT_FALSE(gui_seen.empty());
    // Taken by the GUI (an entry with the focus types them), they do not zoom.
    gui_takes = 1;
    const float s1 = view_scale;
    for (uint32_t k : {'-', '+', '='}) {
        wnd_headless_key(k, 0);
        steps(1);
    }
    EXPECT_FLOAT_EQ(view_scale, s1);
}

TEST_F(AppMainTest, TimerPollsTheGpsAndTheViewFollowsIt) {
    // A real receiver's log (south of Auckland), replayed as fast as the ticks take it.
    std::string log = std::string(TORVANEL_TEST_DATA) + "/nmea/bu353s4.log";
    open();
    gps_set_device(("file:sim," + log).c_str());
    wnd_headless_key('S', WND_MOD_CTRL); // GPS start
    steps(1);
    ASSERT_EQ(gps_isrunning(), 1);
    steps(300);
    EXPECT_NEAR(drawgps_data.lat, -37.784f, 0.01f);
    EXPECT_NEAR(view_lon, 175.315f, 0.01f); // the view follows the vehicle
    wnd_headless_key('E', WND_MOD_CTRL);    // GPS stop
    steps(1);
    EXPECT_EQ(gps_isrunning(), 0);
    const int32_t t = drawgps_data.time;
    steps(20);
    EXPECT_EQ(drawgps_data.time, t);
}

TEST_F(AppMainTest, ReplayKeysPauseAndJump) {
    std::string log = std::string(TORVANEL_TEST_DATA) + "/nmea/bu353s4.log";
    gps_set_clock([] { return fake_now; });
    open();
    gps_set_device(("file:" + log).c_str()); // paced by the clock
    wnd_headless_key('S', WND_MOD_CTRL);
    steps(1);
    ASSERT_EQ(gps_isrunning(), 1);
    steps(5);
    wnd_headless_key(' ', WND_MOD_CTRL);
    steps(1);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_PAUSED);
    const int paused_at = gps_file_get_pos();
    fake_now += 60;
    steps(20);
    EXPECT_EQ(gps_file_get_pos(), paused_at);            // nothing read while paused
    wnd_headless_key(WND_VK_OTHER + 0x4F, WND_MOD_CTRL); // right arrow
    steps(1);
    EXPECT_EQ(gps_file_get_pos(), paused_at + gps_file_get_size() / 20);
    wnd_headless_key(WND_VK_OTHER + 0x4F, WND_MOD_CTRL);
    wnd_headless_key(WND_VK_OTHER + 0x50, WND_MOD_CTRL); // left arrow
    steps(2);
    const int step = gps_file_get_size() / 20;
    EXPECT_EQ(gps_file_get_pos(), paused_at + step);
    // A jump plays on from the new place; the space bar pauses again.
    EXPECT_NE(gps_file_get_state(), GPS_FILE_PAUSED);
    wnd_headless_key(' ', WND_MOD_CTRL);
    steps(1);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_PAUSED);
    wnd_headless_key(' ', WND_MOD_CTRL);
    steps(1);
    EXPECT_NE(gps_file_get_state(), GPS_FILE_PAUSED);
    fake_now += 5;
    steps(20);
    EXPECT_GT(gps_file_get_pos(), paused_at + step);
    gps_set_clock(nullptr);
}

TEST_F(AppMainTest, ExitCommandAndCloseButtonBothEndWithZeroAndSaveTheSettings) {
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way);
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        map_loadsave_reset();
        route_stops = 0;
        open();
        view_lon = 9.5f + way;
        steps(2);
        if (way == 0)
            wnd_headless_key('Q', WND_MOD_CTRL);
        else
            wnd_headless_close();
        EXPECT_EQ(app_run(), 0);
        EXPECT_NE(read_file(dir + "/c/config.txt").find(way ? "10.5" : "9.5"), std::string::npos);
        EXPECT_EQ(route_stops, 2); // in the exit path and again after the loop
        EXPECT_EQ(hMainWnd, 0);
    }
}

TEST_F(AppMainTest, QuitFromTheMenuSavesAndEndsAtOnce) {
    open();
    view_lat = 47.25f;
    EXPECT_EXIT(app_quit(), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(read_file(dir + "/c/config.txt").find("47.25"), std::string::npos);
}

TEST_F(AppMainTest, NoDisplayFailsWithStatusOneAndSavesNothing) {
    config_init();
    std::string cfg = dir + "/c/config.txt";
    {
        std::ofstream f(cfg);
        f << "view_lon=1.25\n";
    }
    const char *old_display = getenv("DISPLAY");
    std::string keep = old_display ? old_display : "";
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    config_reset();
    config_set_override((dir + "/c").c_str(), (dir + "/d").c_str(), (dir + "/l").c_str());
    app_start start = {WND_BACKEND_SDL, 0};
    EXPECT_EQ(WinMain(&start), 1);
    EXPECT_NE(std::string(wnd_error()).find("no display"), std::string::npos) << wnd_error();
    EXPECT_EQ(read_file(cfg), "view_lon=1.25\n");
    unsetenv("SDL_VIDEODRIVER");
    if (old_display)
        setenv("DISPLAY", keep.c_str(), 1);
}

TEST_F(AppMainTest, CommandsWhoseDialogIsCancelledChangeNothing) {
    // No input comes on the headless backend: every dialog ends as cancelled.
    open();
    std::string before_data = datapath, before_log = logpath;
    long files = count_files(dir);
    const int ids[] = {CMD_MAP_PATH,   CMD_LOG_PATH,    CMD_GPS_LOADLOG, CMD_GPS_EXPORTGPX,
                       CMD_ROUTE_SAVE, CMD_GPS_SETTING, CMD_SELECTDIR,   999};
    for (int id : ids)
        DoMenuActions(hMainWnd, static_cast<uint16_t>(id));
    EXPECT_EQ(datapath, before_data);
    EXPECT_EQ(logpath, before_log);
    EXPECT_EQ(gps_isrunning(), 0);
    EXPECT_EQ(count_files(dir), files); // the save commands wrote nothing
}

TEST_F(AppMainTest, RefreshKeyFetchesTheTileAndDrawsIt) {
    // The sample tile, served by a scripted server on loopback, lands in an
    // empty data directory; the map drawn right after the command reads it.
    std::string tile = read_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/mlon187lat223.mapdata");
    ASSERT_GT(tile.size(), 125952u);
    web_server server;
    ASSERT_NE(server.port(), 0);
    open();
    ASSERT_EQ(config_mkdirs(datapath), 0); // as start-up does
    map_webload_reset();
    ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(server.port())).c_str()), 0);
    view_lon = 7.4246f;
    view_lat = 43.7384f;
    map_ipos c = map_pos2ipos(map_pos{view_lon, view_lat});
    EXPECT_EQ(map_hash_geti(c.x, c.y, 1), nullptr); // nothing there yet
    server.serve({{{0, "HTTP/1.0 200 OK\r\n\r\n" + tile}}, WEB_END_CLOSE});
    DoMenuActions(hMainWnd, CMD_MAP_REFRESH);
    EXPECT_NE(server.wait().find("GET /rurazudod/map/mlon187lat223.mapdata HTTP/1.0\n"), std::string::npos);
    EXPECT_EQ(map_web_last.result, MAP_WEB_OK) << map_web_last.why;
    EXPECT_TRUE(read_file(std::string(datapath) + "mlon187lat223.mapdata") == tile);
    EXPECT_EQ(app_status, 0);
    // The redraw loaded the cell under the view centre from the new file.
    EXPECT_NE(map_hash_geti(c.x, c.y, 0), nullptr);

    // With a selection point every tile of the box is asked for; a server
    // that is gone leaves a failure in the status line and the tile as it was.
    map_webload_reset();
    {
        web_server gone;
        ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(gone.port())).c_str()), 0);
    }
    select_enabled = 1;
    select_pos = map_pos{8.6f, 43.9f};
    DoMenuActions(hMainWnd, CMD_MAP_REFRESH);
    EXPECT_EQ(map_web_last.result, MAP_WEB_NOCONNECT);
    EXPECT_NE(std::string(statusline_text).find("webload failed: no connection to 127.0.0.1:"), std::string::npos)
        << statusline_text;
    EXPECT_EQ(std::string(statusline_text).rfind("224,", 0), 0u) << "the last tile is the northernmost row's";
    EXPECT_TRUE(read_file(std::string(datapath) + "mlon187lat223.mapdata") == tile);
    map_webload_reset();
}

// A server that trickles for ever: Escape, a tap on the progress line or
// Ctrl+Q ends the download at once, the old tile kept; Ctrl+Q then ends the
// program.
TEST_F(AppMainTest, EscapeATapOnTheProgressLineOrCtrlQCancelsADownload) {
    web_server server;
    ASSERT_NE(server.port(), 0);
    open();
    ASSERT_EQ(config_mkdirs(datapath), 0);
    map_webload_reset();
    ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(server.port())).c_str()), 0);
    view_lon = 7.4246f;
    view_lat = 43.7384f;
    gfx_rect key{};
    ASSERT_EQ(menubar_key_rect(&key), 1);
    for (int way = 0; way < 3; way++) {
        SCOPED_TRACE(way);
        web_script s{{{0, "HTTP/1.0 200 OK\r\n\r\n"}}, WEB_END_CLOSE};
        for (int i = 0; i < 100; i++)
            s.steps.push_back({100, "x"});
        server.serve(s);
        // Waiting in the queue: the download handles it at its first look at the window.
        if (way == 0)
            wnd_headless_key(WND_VK_ESCAPE, 0);
        else if (way == 1)
            wnd_headless_pen(WND_PENDOWN, key.right + 20, (key.top + key.bottom) / 2);
        else
            wnd_headless_key('Q', WND_MOD_CTRL);
        auto t0 = std::chrono::steady_clock::now();
        DoMenuActions(hMainWnd, CMD_MAP_REFRESH);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        server.wait();
        EXPECT_EQ(map_web_last.result, MAP_WEB_CANCELLED) << map_web_last.why;
        EXPECT_FALSE(std::filesystem::exists(std::string(datapath) + "mlon187lat223.mapdata"));
        EXPECT_FALSE(std::filesystem::exists(std::string(datapath) + "mlon187lat223.mapdata.part"));
    }
    EXPECT_EQ(app_run(), 0); // the Ctrl+Q is still pending: the program ends
    map_webload_reset();
}

} // namespace

namespace {

TEST(GuiCommandTest, WithoutADisplayOneLineNamesRenderAndStatusIsOne) {
    scratch_dir scratch("gui");
    std::string dir = scratch.path.string();
    ASSERT_FALSE(dir.empty());
    for (const char *sub : {"", " gui --fullscreen"}) {
        SCOPED_TRACE(sub);
        std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 XDG_RUNTIME_DIR=") + dir +
                          " '" + TORVANEL_BINARY + "'" + sub + " --config-dir " + dir + "/c --data-dir " + dir +
                          "/d --log-dir " + dir + "/l 2>" + dir + "/err >" + dir + "/out";
        int rc = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 1);
        std::string err = read_file(dir + "/err");
        EXPECT_NE(err.find("no display"), std::string::npos) << err;
        EXPECT_NE(err.find("torvanel render"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(read_file(dir + "/out"), "");
        EXPECT_FALSE(std::filesystem::exists(dir + "/c/config.txt"));
    }
}

} // namespace
