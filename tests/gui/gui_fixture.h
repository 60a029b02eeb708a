// The navigator window on the headless backend with the on-screen GUI bound
// to it as the program binds it, a manual clock for the repaint rule, and
// the user's gestures: a tap at a point of the window or of a GUI window,
// typing a word (as text events, or as released keys), a key.
#pragma once

#include "draw/draw_fixture.h"
#include "gps/gps_device.h"
#include "gui/gui.h"
#include "gui/gui_screens.h"
#include "routing/routing.h"
#include "search/search.h"
#include "support/files.h"

#include <fstream>

inline time_t gui_test_now = 5000;

class GuiTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        gps_device_reset();
        map_search_reset();
        routing_reset();
        gui_screens_reset();
        wnd_select_backend(WND_BACKEND_HEADLESS);
        app_bind(APP_BIND_GUI);
        gui_test_now = 5000;
        gui_clock = [] { return gui_test_now; };
    }
    void TearDown() override {
        gps_stop();
        gui_screens_reset();
        routing_reset();
        map_search_reset();
        gps_device_reset();
        DrawTest::TearDown();
    }

    // The window opened with the GUI bound; the first frame shows the bar.
    // With map, the sample tile lies in the data directory (so the view has map data).
    void open_gui(int w = 240, int h = 320, bool map = true) {
        if (map && !std::filesystem::exists(root / "data" / "mlon187lat223.mapdata"))
            std::filesystem::copy_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/mlon187lat223.mapdata",
                                       root / "data" / "mlon187lat223.mapdata");
        open_window(w, h);
        draw();
    }

    void tap(int x, int y) {
        wnd_headless_pen(WND_PENMOVE, x, y);
        wnd_headless_pen(WND_PENDOWN, x, y);
        wnd_headless_pen(WND_PENUP, x, y);
        pump();
    }
    // A tap at (x, y) of a GUI window as it was placed by the last frame.
    void tap_in(const gui_window &w, int x, int y) { tap(w.x + x, w.y + y); }
    // The centre of button i of a window.
    void tap_button(const gui_window &w, int i) {
        const gui_item &b = w.buttons[i].head;
        tap_in(w, b.x + b.width / 2, b.y + b.height / 2);
    }
    void type(const char *utf8) {
        wnd_headless_text(utf8);
        pump();
    }
    void key(uint32_t vk) {
        wnd_headless_key(vk, 0);
        pump();
    }
    // The time moves on (the repaint rule) and a frame is drawn.
    void later(int seconds) {
        gui_test_now += seconds;
        draw();
    }

    // The frame's pixel at (x, y) of a GUI window.
    uint32_t wpx(const gui_window &w, int x, int y) { return px(w.x + x, w.y + y); }
    static uint32_t pal(int nr) { return rgb(draw_color_nr(nr)); }

    // Pixels of the box (inclusive) for which f holds.
    template <class F> int count_if(int x0, int y0, int x1, int y1, F f) {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                n += f(px(x, y)) ? 1 : 0;
        return n;
    }
    int count_not(int x0, int y0, int x1, int y1, uint32_t c = 0xffffff) {
        return count_if(x0, y0, x1, y1, [c](uint32_t p) { return p != c; });
    }

    // The name index of the sample map, copied into the data directory.
    void with_sample_index() {
        for (const char *f : {"search.mapidx", "search.mapaddr", "search.mapkeys"})
            std::filesystem::copy_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/" + f, root / "data" / f);
    }
};
