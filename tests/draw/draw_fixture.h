// The main window on the headless backend with a chosen drawable size, its
// own temporary directories, a fresh map cache and a manual clock for the
// press timing. Pen events go in as the user makes them and pass through the
// window's handler to the map view; frames are read back from what reached
// the window.
#pragma once

#include "app/app_bind.h"
#include "app/app_config.h"
#include "app/app_main.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_labels.h"
#include "draw/draw_scalebar.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_track.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "platform/gfx.h"
#include "platform/window.h"
#include "search/favorites.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

inline time_t draw_test_now = 0;

class DrawTest : public ::testing::Test {
  protected:
    // Drawable area of the window; the client area is GFX_STATUSBAR_H rows higher.
    int W = 240;
    int H = 320;

    void SetUp() override {
        system_reset();
        config_reset();
        draw_view_reset();
        draw_reset();
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        gfx_reset();
        map_loadsave_reset();
        gps_reset();
        gps_track_reset();
        drawgps_reset();
        fav_reset();
        ml_reset();
        root = scratch_make("draw");
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root / "data");
        config_set_override((root / "cfg").c_str(), (root / "data").c_str(), (root / "log").c_str());
        config_init();
        map_init();
        draw_test_now = 1000;
        draw_clock = [] { return draw_test_now; };
        view_lon = 7.42f;
        view_lat = 43.73f;
        draw_setscalef(0.001f);
        draw_del_flag(DRAW_F_DEBUG);
    }

    void TearDown() override {
        draw_reset();
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        gfx_reset();
        map_loadsave_reset();
        gps_reset();
        gps_track_reset();
        drawgps_reset();
        fav_reset();
        ml_reset();
        system_reset();
        config_reset();
        scratch_remove(root);
    }

    // Opens the headless window with the given drawable size and lets it paint.
    void open_window(int w, int h) {
        W = w;
        H = h;
        wnd_select_backend(WND_BACKEND_HEADLESS);
        wnd_headless_size(w, h + GFX_STATUSBAR_H);
        ASSERT_EQ(wnd_register_class(APP_CLASS, WndProcedure), 1);
        ASSERT_TRUE(InitInstance(1)) << wnd_error();
        // Timer ticks come as the tests send them, one per tick().
        wnd_kill_timer(hMainWnd, timer_cyclicloop);
        pump();
    }

    // The pixel 0x00RRGGBB of the last frame that reached the window.
    uint32_t px(int x, int y) { return wnd_getpixel(x, y); }
    static uint32_t rgb(const gfx_color &c) {
        return (static_cast<uint32_t>(c.red >> 8) << 16) | (static_cast<uint32_t>(c.green >> 8) << 8) | (c.blue >> 8);
    }
    // Pixels of the window within the box (inclusive) that have colour c.
    int count(int x0, int y0, int x1, int y1, uint32_t c) {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                n += px(x, y) == c;
        return n;
    }
    // Pixels of the window within the box that are not background.
    int count_not_bg(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                n += px(x, y) != 0;
        return n;
    }

    // The geographic position of pixel (x, y) at the current view.
    map_pos geo(int x, int y) {
        map_pos p;
        draw_screen2geo(x, y, &p.lon, &p.lat);
        return p;
    }

    // A way through the given points (and nodes), added to the cache.
    void add_way(int64_t id, int type, int flags, std::vector<map_pos> pts, std::vector<map_waynode> nodes = {},
                 const char *name = "") {
        map_way w{};
        w.id = id;
        w.sid = 0;
        w.type = static_cast<uint8_t>(type);
        w.flags = static_cast<uint8_t>(flags);
        snprintf(w.name, sizeof w.name, "%s", name);
        w.p = pts.data();
        w.p_cnt = static_cast<int32_t>(pts.size());
        w.n = nodes.data();
        w.n_cnt = static_cast<int32_t>(nodes.size());
        ASSERT_EQ(map_way_add(&w, 0), 1);
    }
    void add_area(int64_t id, int type, std::vector<map_pos> pts) {
        map_area a{};
        a.id = id;
        a.type = static_cast<uint8_t>(type);
        a.p = pts.data();
        a.p_cnt = static_cast<int32_t>(pts.size());
        ASSERT_EQ(map_area_add(&a, 0), 1);
    }
    void add_place(int64_t id, int type, map_pos pos, const char *label) {
        map_place p{};
        p.id = id;
        p.type = static_cast<uint8_t>(type);
        p.pos = pos;
        p.text[0] = p.text[1] = p.text[2] = p.text[4] = "";
        p.text[3] = label;
        ASSERT_EQ(map_place_add(&p, 0), 1);
    }
    void add_poi(int64_t id, int type, map_pos pos, const char *label) {
        map_poi p{};
        p.id = id;
        p.type = static_cast<uint8_t>(type);
        p.pos = pos;
        p.text[0] = label;
        p.text[1] = "";
        ASSERT_EQ(map_poi_add(&p, 0), 1);
    }

    // User input, one step of the event loop per event.
    void pen(uint32_t message, int x, int y) {
        wnd_headless_pen(message, x, y);
        pump();
    }
    void tick() {
        wnd_post_message(hMainWnd, WND_TIMER, TIMER_CYCLICLOOP_ID, 0);
        pump();
    }
    // Handles every pending message.
    void pump() {
        wnd_msg m;
        for (int i = 0; i < 1000 && wnd_peek_message(&m); i++)
            wnd_dispatch_message(&m);
    }

    std::filesystem::path root;
};
