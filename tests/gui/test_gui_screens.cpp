// The screens as a user meets them: the button bar, the main menu, the
// search, favourites and replay windows, driven with taps and typing through
// the headless window; then what the user would see (labels, colours, the
// frame's pixels, the status line) and what changed (the view, the
// favourites file, the replay state) are checked.
#include "app/app_config.h"
#include "app/app_main.h"
#include "gui_fixture.h"

#include "map/map_webload.h"
#include "platform/dialog.h"
#include "platform/menubar.h"
#include "platform/shell.h"
#include "routing/routing.h"
#include "support/web_server.h"

namespace {

// The status text's part of the strip: right of the menu key.
constexpr int TEXT_X = MENUBAR_KEY_W + 1;

// The caption of the dialog that waits for input; 0: it ends as cancelled.
std::string seen_caption;
int record_caption(dlg_handle top) {
    seen_caption = dlg_caption(top);
    return 0;
}

class ScreensTest : public GuiTest {
  protected:
    std::string cfg(const char *name) { return (root / "cfg" / name).string(); }
    std::string log_path() { return std::string(TORVANEL_TEST_DATA) + "/nmea/bu353s4.log"; }
    // The menu opened from the bar, and its button i pressed.
    void menu(int i) {
        tap_button(wbutton, 3);
        ASSERT_EQ(currentwin, &wmmenu);
        tap_button(wmmenu, i);
    }
    // The GPS button's fill, below its text.
    uint32_t gps_fill() { return wpx(wbutton, 80 + 15, 26); }
};

TEST_F(ScreensTest, BarZoomsAndItsGpsButtonShowsTheGpsState) {
    open_gui();
    ASSERT_EQ(currentwin, &wbutton);
    EXPECT_EQ(wbutton.x, W / 2 - GUI_BAR_W / 2);
    EXPECT_EQ(wbutton.y, 0);
    const float s0 = view_scale;
    tap_button(wbutton, 1); // "-"
    EXPECT_FLOAT_EQ(view_scale, s0 * 1.5f);
    tap_button(wbutton, 0); // "+"
    EXPECT_FLOAT_EQ(view_scale, s0);
    EXPECT_EQ(mousebtn, 0); // the map never saw the presses

    struct row {
        int status, flags, fill;
    } cases[] = {
        {0,  DRAW_F_FOLLOW, 2 },
        {0,  0,             2 },
        {-1, DRAW_F_FOLLOW, 6 },
        {1,  0,             14},
        {1,  DRAW_F_FOLLOW, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.flags));
        gpsstatus = c.status;
        view_flags = (view_flags & ~DRAW_F_FOLLOW) | c.flags;
        later(2);
        EXPECT_EQ(gps_fill(), pal(c.fill));
    }
    // With the GPS running a tap toggles following (how a user gets it back
    // after a tap on the map cleared it) and does not stop the GPS.
    tap(W / 2, H / 2);
    EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);
    tap_button(wbutton, 2);
    EXPECT_TRUE(view_flags & DRAW_F_FOLLOW);
    EXPECT_EQ(gps_fill(), pal(15));
    tap_button(wbutton, 2);
    EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);
    EXPECT_EQ(gps_fill(), pal(14));
    EXPECT_EQ(gpsstatus, 1);
    EXPECT_EQ(currentwin, &wbutton); // no replay: no replay window
    gpsstatus = 0;
}

TEST_F(ScreensTest, GpsButtonStartsAReplayAndOpensItsWindowOverTheBar) {
    open_gui();
    gps_set_device(("file:" + log_path()).c_str());
    tap_button(wbutton, 2);
    ASSERT_EQ(gps_isrunning(), 1);
    ASSERT_EQ(currentwin, &gpswin);
    EXPECT_EQ(gpswin.next, &wbutton);
    tap_button(gpswin, 2); // "Close"
    EXPECT_EQ(currentwin, &wbutton);
    EXPECT_EQ(gpswin.screen, nullptr); // cleared at every closing
    // Running: the button toggles following and opens the replay window again.
    int follow = view_flags & DRAW_F_FOLLOW;
    tap_button(wbutton, 2);
    EXPECT_NE(view_flags & DRAW_F_FOLLOW, follow);
    EXPECT_EQ(currentwin, &gpswin);
    EXPECT_EQ(gps_isrunning(), 1);
}

TEST_F(ScreensTest, MenuButtonsDoWhatTheySayAndReportWhatIsMissing) {
    open_gui();
    tap_button(wbutton, 3);
    ASSERT_EQ(currentwin, &wmmenu);
    EXPECT_EQ(wmmenu.x, W / 2 - GUI_MENU_W / 2);
    EXPECT_EQ(wmmenu.y, H / 2 - GUI_MENU_H / 2);
    tap_button(wmmenu, 0); // "Close"
    EXPECT_EQ(currentwin, &wbutton);

    menu(6); // "Debug"
    EXPECT_TRUE(view_flags & DRAW_F_DEBUG);
    menu(6);
    EXPECT_FALSE(view_flags & DRAW_F_DEBUG);

    gps_set_device(("file:sim," + log_path()).c_str());
    menu(3); // "GPS On/Off"
    EXPECT_EQ(gps_isrunning(), 1);
    EXPECT_EQ(currentwin, &wbutton); // the replay window waits for a tap on GPS
    menu(3);
    EXPECT_EQ(gps_isrunning(), 0);
    gpsstatus = -1; // a failed GPS is stopped
    menu(3);
    EXPECT_EQ(gps_isrunning(), 0);
    // A replay file that vanished: the GPS fails and the status line says so.
    gps_set_device(("file:" + (root / "gone.nmea").string()).c_str());
    menu(3);
    EXPECT_EQ(gps_isrunning(), -1);
    EXPECT_NE(std::string(statusline_text).find("the GPS did not start: file:"), std::string::npos) << statusline_text;
    later(2);
    EXPECT_EQ(gps_fill(), pal(6));
    gps_stop();

    // "GPS Config" and "MAP Config" open their dialogs (cancelled here as
    // soon as they wait for input); the menu gives way to the button bar.
    struct opens {
        int button;
        const char *caption;
    } dialogs[] = {
        {2, "Com Settings"       },
        {4, "Select Dir: MapData"}
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.caption);
        seen_caption.clear();
        dlg_idle_hook = record_caption;
        menu(d.button);
        dlg_idle_hook = nullptr;
        EXPECT_EQ(seen_caption, d.caption);
        EXPECT_EQ(currentwin, &wbutton);
    }
    // A failure says so in the status line, in the strip below the map.
    main_wnd_status("", -1);
    EXPECT_EQ(count(TEXT_X, H + 2, W - 1, H + GFX_STATUSBAR_H - 2, 0xffffff), (W - TEXT_X) * (GFX_STATUSBAR_H - 3));
    menu(7);
    EXPECT_EQ(std::string(statusline_text).substr(0, strlen("no name index to sort: ")), "no name index to sort: ");
    EXPECT_EQ(currentwin, &wbutton);
    EXPECT_GT(count_not_bg(TEXT_X, H + 2, W - 1, H + GFX_STATUSBAR_H - 2), 0);
    EXPECT_LT(count(TEXT_X, H + 2, W - 1, H + GFX_STATUSBAR_H - 2, 0xffffff), (W - TEXT_X) * (GFX_STATUSBAR_H - 3));

    // "More": the window's commands for the pen, run as the keyboard runs them.
    menu(10);
    ASSERT_EQ(currentwin, &wcmd);
    EXPECT_STREQ(wcmd.buttons[2].text, "GPS Setting");
    seen_caption.clear();
    dlg_idle_hook = record_caption;
    tap_button(wcmd, 2);
    dlg_idle_hook = nullptr;
    EXPECT_EQ(seen_caption, "Com Settings");
    EXPECT_EQ(currentwin, &wbutton);
    menu(10);
    tap_button(wcmd, 15); // "Close"
    EXPECT_EQ(currentwin, &wbutton);

    menu(9); // "Search"
    EXPECT_EQ(currentwin, &wsearch);
}

TEST_F(ScreensTest, SetDestinationRunsTheRouteAndStopsItWhenPressedAgain) {
    static int starts = 0, stops = 0;
    static float lon = 0, lat = 0;
    starts = stops = 0;
    open_gui();
    // A routing run keeps the window alive while it runs: a second press of
    // "Set Destination" stops it from within.
    gui_hook.route_stop = [] { stops++; };
    gui_hook.route_start = [](float x, float y) {
        starts++;
        lon = x;
        lat = y;
        // The guard is set while this callback runs: a pen move outside clears it.
        wnd_headless_pen(WND_PENMOVE, 2, 300);
        wnd_headless_pen(WND_PENDOWN, wbutton.x + 135, 15); // "M" on the bar
        wnd_headless_pen(WND_PENUP, wbutton.x + 135, 15);
        for (int i = 0; i < 10; i++)
            main_wnd_update();
        ASSERT_EQ(currentwin, &wmmenu);
        const gui_item &b = wmmenu.buttons[8].head;
        wnd_headless_pen(WND_PENDOWN, wmmenu.x + b.x + 5, wmmenu.y + b.y + 5);
        for (int i = 0; i < 10; i++)
            main_wnd_update();
    };
    menu(8);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_FLOAT_EQ(lon, view_lon);
    EXPECT_FLOAT_EQ(lat, view_lat);
    EXPECT_EQ(currentwin, &wmmenu); // the stopping press does not close the menu
}

TEST_F(ScreensTest, SetDestinationStartsTheRoutingRunAndStopsIt) {
    open_gui();
    view_lon = 7.4225f;
    view_lat = 43.7350f;
    tap_button(wbutton, 3);
    ASSERT_EQ(currentwin, &wmmenu);
    const gui_item &b = wmmenu.buttons[8].head;
    int sx = wmmenu.x + b.x + 10, sy = wmmenu.y + b.y + 10;
    int mx = wbutton.x + 135;
    // All of it queued at once: the run keeps the window alive and takes the
    // rest while it runs (no GPS: it would wait for a fix for good).
    wnd_headless_pen(WND_PENDOWN, sx, sy); // "Set Destination": the run starts
    wnd_headless_pen(WND_PENUP, sx, sy);
    wnd_headless_pen(WND_PENMOVE, 2, H - 2); // outside the bar: the guard is cleared
    wnd_headless_pen(WND_PENDOWN, mx, 15);   // "M"
    wnd_headless_pen(WND_PENUP, mx, 15);
    wnd_headless_pen(WND_PENDOWN, sx, sy); // "Set Destination" again: the run stops
    wnd_headless_pen(WND_PENUP, sx, sy);
    pump();
    EXPECT_EQ(route_running(), 0);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->state, ROUTE_ABORT);
    EXPECT_FLOAT_EQ(route->dest.lon, 7.4225f);
    EXPECT_FLOAT_EQ(route->dest.lat, 43.7350f);
    EXPECT_EQ(currentwin, &wmmenu); // the stopping press leaves the menu open
}

TEST_F(ScreensTest, QuitWritesTheTilesAndTheSettingsAndEnds) {
    open_gui();
    view_lon = 7.4321f;
    EXPECT_EXIT(menu(1), ::testing::ExitedWithCode(0), "");
    std::string c = read_file(cfg("config.txt"));
    EXPECT_NE(c.find("view_lon=7.432100"), std::string::npos) << c;
}

TEST_F(ScreensTest, SearchStepsThroughResultsWithWrapAround) {
    with_sample_index();
    open_gui();
    menu(9);
    ASSERT_EQ(currentwin, &wsearch);
    EXPECT_STREQ(wsearch.labels[0].text, "0/0");
    const float s0 = view_scale;
    tap_in(wsearch, 100, 15); // the entry
    type("saint-laurent");
    EXPECT_FLOAT_EQ(view_scale, s0); // '-' typed, not a zoom
    ASSERT_TRUE(view_flags & DRAW_F_FOLLOW);
    // The two places of that name first, the nearer to the view centre
    // first, then the street, then the POI.
    view_lon = 7.3830f;
    view_lat = 43.7270f;
    tap_button(wsearch, 2); // "Search"
    EXPECT_STREQ(wsearch.labels[0].text, "1 of 4");
    // A result is looked at: the next fix does not pull the view back.
    EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);
    EXPECT_STREQ(wsearch.entries[0].text, "Saint-Laurent d'\xc3\x89ze");
    EXPECT_NEAR(view_lon, 7.383012f, 1e-5f);
    EXPECT_NEAR(view_lat, 43.727764f, 1e-5f);
    const char *order[] = {"Saint-Laurent les Costes", "Avenue Saint-Laurent", "Parking Saint-Laurent"};
    for (const char *name : order) {
        tap_button(wsearch, 1); // ">"
        EXPECT_STREQ(wsearch.entries[0].text, name);
    }
    EXPECT_STREQ(wsearch.labels[0].text, "4 of 4");
    tap_button(wsearch, 1); // ">" wraps
    EXPECT_STREQ(wsearch.labels[0].text, "1 of 4");
    tap_button(wsearch, 0); // "<" wraps back
    EXPECT_STREQ(wsearch.labels[0].text, "4 of 4");
    EXPECT_NEAR(view_lon, 7.427612f, 1e-5f);
    tap_button(wsearch, 1); // ">"
    EXPECT_STREQ(wsearch.labels[0].text, "1 of 4");
    // The counter is in the frame: white text right of "<".
    EXPECT_GT(count(wsearch.x + 35, wsearch.y + 37, wsearch.x + 80, wsearch.y + 52, pal(3)), 0);
    // The name went into the entry: Return searches for it again.
    key(WND_VK_RETURN);
    EXPECT_STREQ(wsearch.labels[0].text, "1 of 1");
    // A house number finds the house; a missing one the street, and the
    // status line names the nearest numbers.
    for (int i = 0; i < 30; i++)
        key(WND_VK_BACK);
    type("16 allee lazare");
    key(WND_VK_RETURN);
    EXPECT_STREQ(wsearch.entries[0].text, "All\xc3\xa9"
                                          "e Lazare Sauvaigo 16");
    for (int i = 0; i < 30; i++)
        key(WND_VK_BACK);
    type("allee lazare 15");
    key(WND_VK_RETURN);
    EXPECT_STREQ(wsearch.entries[0].text, "All\xc3\xa9"
                                          "e Lazare Sauvaigo");
    EXPECT_STREQ(statusline_text, "no 15; nearest 14, 16");
    // No result: "0", the view stays, the status line says why.
    map_pos before{view_lon, view_lat};
    key(WND_VK_BACK);
    type("Zzyzx");
    key(WND_VK_RETURN);
    EXPECT_STREQ(wsearch.labels[0].text, "0");
    EXPECT_EQ(view_lon, before.lon);
    EXPECT_EQ(view_lat, before.lat);
    EXPECT_STREQ(statusline_text, "nothing found for \"Zzyzx\"");
    tap_button(wsearch, 4); // "X"
    EXPECT_EQ(currentwin, &wbutton);
    // Reopened: counter and entry start afresh.
    menu(9);
    EXPECT_STREQ(wsearch.labels[0].text, "0/0");
    EXPECT_STREQ(wsearch.entries[0].text, "");
}

TEST_F(ScreensTest, IdxRefreshSortsTheIndexAndEmptiesTheStatusLine) {
    with_sample_index();
    open_gui();
    main_wnd_status("something from before", -1);
    menu(7); // "IDX Refresh"
    EXPECT_STREQ(statusline_text, "");
    EXPECT_EQ(app_status, 0);
    EXPECT_EQ(currentwin, &wbutton);
    map_searchentry r[MAP_SEARCH_RESULTS];
    EXPECT_EQ(map_search("saint-", r, MAP_SEARCH_RESULTS), 3);
}

TEST_F(ScreensTest, SearchWithoutAnIndexSaysWhatMakesOne) {
    open_gui();
    menu(9);
    tap_in(wsearch, 100, 15);
    type("Monaco");
    key(WND_VK_RETURN);
    EXPECT_STREQ(wsearch.labels[0].text, "0");
    EXPECT_NE(std::string(statusline_text).find("torvanel import"), std::string::npos) << statusline_text;
}

TEST_F(ScreensTest, FavouritesJumpAddRenameDeleteAndTheFileFollows) {
    {
        std::ofstream f(cfg("favorites.txt"));
        f << "7.437500 # 43.750000 :Port\n7.500000 # 43.625000 :Casino\n";
    }
    open_gui();
    view_flags |= DRAW_F_FOLLOW;
    tap_button(wbutton, 4); // "Fav"
    ASSERT_EQ(currentwin, &wfav);
    EXPECT_EQ(favorites_cnt, 2);
    // A tap on an empty row empties the entry; the window stays.
    tap_in(wfav, 20, 45 + 5 + 5 * 16);
    EXPECT_EQ(currentwin, &wfav);
    // The second row: the view goes there, the window closes and saves, following ends.
    tap_in(wfav, 20, 45 + 21);
    EXPECT_EQ(currentwin, &wbutton);
    EXPECT_FLOAT_EQ(view_lon, 7.5f);
    EXPECT_FLOAT_EQ(view_lat, 43.625f);
    EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);
    EXPECT_EQ(read_file(cfg("favorites.txt")), "7.437500 # 43.750000 :Port\n7.500000 # 43.625000 :Casino\n");
    // Reopened: the row jumped to is still selected (drawn red); "Del" removes it.
    tap_button(wbutton, 4);
    EXPECT_EQ(fav_list->selected, 1);
    int red = 0;
    for (int y = 45 + 21; y < 45 + 21 + 12; y++)
        for (int x = 10; x < 100; x++) {
            uint32_t p = wpx(wfav, x, y);
            red += ((p >> 16) & 0xff) > ((p >> 8) & 0xff) + 40;
        }
    EXPECT_GT(red, 0);
    tap_button(wfav, 2); // "Del"
    EXPECT_EQ(favorites_cnt, 1);
    // "Add" stores the view centre under the first 31 characters of the entry.
    tap_in(wfav, 100, 190);
    tap_button(wfav, 1); // empty entry: nothing
    EXPECT_EQ(favorites_cnt, 1);
    type("A name of forty characters, for the cuts");
    ASSERT_EQ(strlen(fav_name->text), 40u);
    tap_button(wfav, 1);
    ASSERT_EQ(favorites_cnt, 2);
    EXPECT_STREQ(favorites[1].name, "A name of forty characters, for");
    EXPECT_STREQ(fav_name->text, "");
    // "Ren" renames the selected row (row 1, now the new one).
    tap_button(wfav, 3); // empty entry: nothing
    EXPECT_STREQ(favorites[1].name, "A name of forty characters, for");
    type("Plage du Larvotto");
    tap_button(wfav, 3);
    EXPECT_STREQ(favorites[1].name, "Plage du Larvotto");
    tap_button(wfav, 0); // "Close"
    EXPECT_EQ(currentwin, &wbutton);
    EXPECT_EQ(read_file(cfg("favorites.txt")), "7.437500 # 43.750000 :Port\n7.500000 # 43.625000 :Plage du Larvotto\n");
    EXPECT_EQ(fl_array, nullptr); // the names array is released with the window
}

TEST_F(ScreensTest, FavouritesFileThatCannotBeReadIsNotWrittenOver) {
    std::filesystem::create_directories(cfg("favorites.txt")); // not a file
    open_gui();
    tap_button(wbutton, 4);
    ASSERT_EQ(currentwin, &wfav);
    EXPECT_NE(std::string(statusline_text).find("cannot be read"), std::string::npos) << statusline_text;
    tap_in(wfav, 100, 190);
    type("Here");
    tap_button(wfav, 1);
    tap_button(wfav, 0);
    EXPECT_NE(std::string(statusline_text).find("not written"), std::string::npos) << statusline_text;
    EXPECT_TRUE(std::filesystem::is_directory(cfg("favorites.txt")));
}

TEST_F(ScreensTest, FavouritesThatCannotBeWrittenSaySo) {
    {
        std::ofstream f(cfg("favorites.txt"));
        f << "7.410000 # 43.730000 :Port\n";
    }
    open_gui();
    tap_button(wbutton, 4);
    // The directory of the file is gone when the window closes.
    std::filesystem::remove_all(root / "cfg");
    tap_button(wfav, 0);
    EXPECT_NE(std::string(statusline_text).find("could not be written"), std::string::npos) << statusline_text;
    EXPECT_EQ(favorites_cnt, 1); // still in memory
}

TEST_F(ScreensTest, ReplayWindowPlaysPausesAndSeeksWhereTheBarIsTapped) {
    // A file of exactly 1,000,000 bytes of real receiver output.
    std::string src = read_file(log_path());
    std::string big;
    while (big.size() < 1000000)
        big += src;
    big.resize(1000000);
    std::string path = (root / "big.nmea").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << big;
    }
    open_gui(300, 320);
    gps_set_device(("file:" + path).c_str());
    tap_button(wbutton, 2);
    ASSERT_EQ(currentwin, &gpswin);
    EXPECT_EQ(gpswin.x, 300 / 2 - GUI_GPSWIN_W / 2);
    // Above the bottom row of the map: the attribution and the routing line stay in view.
    EXPECT_EQ(gpswin.y, 320 - GUI_GPSWIN_H - GUI_GPSWIN_LIFT);
    auto play_fill = [&] { return wpx(gpswin, 15, 27); };
    EXPECT_EQ(play_fill(), pal(gpswin_state_color(gps_file_get_state())));
    // x = 93 of the 186-pixel bar: the middle of the file; following comes back.
    view_flags &= ~DRAW_F_FOLLOW;
    tap_in(gpswin, 32 + 93, 15);
    EXPECT_EQ(gps_file_get_pos(), 500000);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_RESTART);
    EXPECT_TRUE(view_flags & DRAW_F_FOLLOW);
    EXPECT_EQ(play_fill(), pal(12));
    // The bar: done in dark grey, the rest black, a white line between.
    EXPECT_EQ(wpx(gpswin, 32 + 40, 15), pal(1));
    EXPECT_EQ(wpx(gpswin, 32 + 150, 15), pal(0));
    EXPECT_EQ(wpx(gpswin, 32 + 93, 15), pal(3));
    // "P" pauses what plays, plays what is paused.
    tap_button(gpswin, 0);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_PAUSED);
    EXPECT_EQ(play_fill(), pal(33));
    tap_button(gpswin, 0);
    EXPECT_NE(gps_file_get_state(), GPS_FILE_PAUSED);
    // At the end of the file it pauses.
    gps_file_set_pos(1000000);
    for (int i = 0; i < 5 && gps_file_get_state() != GPS_FILE_END; i++)
        tick();
    ASSERT_EQ(gps_file_get_state(), GPS_FILE_END);
    later(2);
    EXPECT_EQ(play_fill(), pal(1));
    tap_button(gpswin, 0);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_PAUSED);
    tap_button(gpswin, 2);
    EXPECT_EQ(currentwin, &wbutton);
}

TEST_F(ScreensTest, AttributionAndTheNoticeOfMissingMapData) {
    open_gui(240, 320, false);
    // The attribution: dark text on white in the bottom-left corner of the map.
    EXPECT_GT(count(0, H - 12, 150, H - 1, 0xffffff), 0);
    EXPECT_GT(count_not(0, H - 12, 150, H - 1), 0);
    // No tile file under the view: one line names the import.
    EXPECT_NE(std::string(statusline_text).find("no map data here in"), std::string::npos) << statusline_text;
    EXPECT_NE(std::string(statusline_text).find("torvanel import or torvanel fetch"), std::string::npos);
    // The map comes into reach: the notice goes.
    std::filesystem::copy_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/mlon187lat223.mapdata",
                               root / "data" / "mlon187lat223.mapdata");
    later(1);
    EXPECT_STREQ(statusline_text, "");
    EXPECT_EQ(count(TEXT_X, H + 1, W - 1, H + GFX_STATUSBAR_H - 1, 0xffffff), (W - TEXT_X) * (GFX_STATUSBAR_H - 1));
}

TEST_F(ScreensTest, MapRefreshFetchesTheTileAndTheMapIsDrawnFromIt) {
    // An empty data directory: nothing to see, the notice says so.
    std::string tile = read_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/mlon187lat223.mapdata");
    web_server server;
    ASSERT_NE(server.port(), 0);
    open_gui(240, 320, false);
    ASSERT_NE(std::string(statusline_text).find("no map data here"), std::string::npos);
    int map_pixels = count_not(0, 60, W - 1, H - 40, 0);
    map_webload_reset();
    ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(server.port())).c_str()), 0);
    server.serve({{{0, "HTTP/1.0 200 OK\r\n\r\n" + tile}}, WEB_END_CLOSE});
    menu(5); // "MAP Refresh"
    server.wait();
    EXPECT_EQ(map_web_last.result, MAP_WEB_OK) << map_web_last.why;
    later(1);
    EXPECT_EQ(std::string(statusline_text).find("no map data here"), std::string::npos) << statusline_text;
    EXPECT_GT(count_not(0, 60, W - 1, H - 40, 0), map_pixels + 1000); // the map is there now
    map_webload_reset();
}

TEST_F(ScreensTest, UiScaleEnlargesTheFrameAndScalesThePenBack) {
    wnd_set_ui_scale(2);
    open_gui(); // 240 x 320 of frame in 480 x 692 window pixels
    gfx_rect r;
    wnd_get_client_rect(hMainWnd, &r);
    EXPECT_EQ(r.right, 240);
    ASSERT_EQ(currentwin, &wbutton);
    // Every frame pixel is a 2 x 2 block of the window's.
    for (int y = 0; y < 40; y += 7)
        for (int x = wbutton.x; x < wbutton.x + GUI_BAR_W; x += 5) {
            uint32_t p = px(x, y);
            ASSERT_EQ(wnd_window_pixel(2 * x, 2 * y), p);
            ASSERT_EQ(wnd_window_pixel(2 * x + 1, 2 * y + 1), p);
        }
    const float s0 = view_scale;
    tap_button(wbutton, 1); // frame coordinates, sent as window pixels
    EXPECT_FLOAT_EQ(view_scale, s0 * 1.5f);
    // The scale changed (and the window resized) while a window is open.
    menu(9);
    ASSERT_EQ(currentwin, &wsearch);
    // Ctrl+U steps 1, 2, 3, the screen's choice: the window grows with the
    // scale, the frame keeps its size.
    app_ui_scale = 2;
    wnd_headless_key('U', WND_MOD_CTRL); // 2 -> 3
    pump();
    EXPECT_EQ(wnd_ui_scale(), 3);
    wnd_get_client_rect(hMainWnd, &r);
    EXPECT_EQ(r.right, 240);
    EXPECT_EQ(wsearch.x, 240 / 2 - GUI_SEARCH_W / 2);
    wnd_headless_key('U', WND_MOD_CTRL); // 3 -> the screen's (1 without one)
    pump();
    EXPECT_EQ(app_ui_scale, 0);
    EXPECT_EQ(wnd_ui_scale(), 1);
    wnd_get_client_rect(hMainWnd, &r);
    EXPECT_EQ(r.right, 240);
    EXPECT_EQ(wsearch.x, 240 / 2 - GUI_SEARCH_W / 2);
    wnd_headless_resize(300, 200);
    pump();
    EXPECT_EQ(wsearch.x, 300 / 2 - GUI_SEARCH_W / 2);
    tap_button(wsearch, 4);
    EXPECT_EQ(currentwin, &wbutton);
}

} // namespace
