// Frame composition: when the cached map image is reused and when it is drawn
// anew, the view centre's range, the drawable sizes that give no frame, and
// the status box of long jobs.
#include "draw_fixture.h"

#include <cmath>
#include <cstring>

class DrawFrameTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        open_window(W, H);
        // A north-south way through the centre, so panning shows in the frame.
        add_way(1, 0, 0, {geo(W / 2, -200), geo(W / 2, H + 200)});
        draw_redrawmap();
    }
    // Pans the view east by a number of pixels at the current scale.
    void pan_east(int pixels) { view_lon += map_km2lon(static_cast<float>(pixels) * view_scale, view_lat); }
    uint32_t body() { return rgb(draw_linestyle[0].fcolor); }
};

TEST_F(DrawFrameTest, SmallPansReuseTheMapImageLargeOnesRedrawIt) {
    map_pos drawn_at = img_map_pos;
    EXPECT_EQ(px(W / 2, H / 2), body());
    long frames = wnd_frame_count();

    pan_east(W / 4);
    draw();
    EXPECT_EQ(img_map_pos.lon, drawn_at.lon) << "a quarter screen: the image is reused";
    EXPECT_EQ(px(W / 4, H / 2), body()) << "and the way moved west with the view";
    EXPECT_NE(px(W / 2, H / 2), body());
    EXPECT_EQ(wnd_frame_count(), frames + 1);

    pan_east(W / 2); // three quarters from where the image was drawn
    draw();
    EXPECT_EQ(img_map_pos.lon, view_lon) << "three quarters: drawn anew around the new centre";
    EXPECT_EQ(img_map_pos.lat, view_lat);
    EXPECT_EQ(count(0, H / 2, W - 1, H / 2, body()), 0) << "the way is now off the screen to the west";
}

TEST_F(DrawFrameTest, ZoomAndRedrawRequestsDrawTheMapAnew) {
    draw_setscale(1);
    EXPECT_NE(img_map_scale, view_scale);
    draw();
    EXPECT_EQ(img_map_scale, view_scale);
    // At 1.5 m per pixel the way is 13 pixels wide instead of 20.
    EXPECT_EQ(count(0, H / 2, W - 1, H / 2, body()), 13);

    draw_redrawmap();
    EXPECT_EQ(img_map_scale, view_scale);
    float before = img_map_scale;
    img_map_scale = -1.0f;
    draw();
    EXPECT_EQ(img_map_scale, before);
}

TEST_F(DrawFrameTest, ResizeMakesNewImagesOfTheNewSize) {
    wnd_headless_resize(320, 200 + GFX_STATUSBAR_H);
    pump();
    EXPECT_EQ(draw_screensize.w, 320);
    EXPECT_EQ(draw_screensize.h, 200);
    ASSERT_TRUE(img_map && img_screen);
    EXPECT_EQ(img_map->width, 640);
    EXPECT_EQ(img_map->height, 400);
    EXPECT_EQ(img_screen->width, 320);
    EXPECT_EQ(img_screen->height, 200);
    EXPECT_EQ(px(160, 100), body());
}

TEST_F(DrawFrameTest, TheFrameIsComposedInTheWindowAndTheProgressBoxShownAtOnce) {
    // The frame is the window's own map area: no image of its own, no copy at the end.
    ASSERT_TRUE(gfx_is_window_img(img_screen));
    EXPECT_EQ(img_screen->width, W);
    EXPECT_EQ(img_screen->height, H);
    gfx_stats st;
    gfx_get_stats(&st);
    EXPECT_EQ(st.images, 1) << "the map image only";
    // A frame that draws the map shows the progress box on the window first.
    long frames = wnd_frame_count();
    draw_redrawmap();
    EXPECT_EQ(wnd_frame_count(), frames + 2) << "the progress box, then the frame over it";
    EXPECT_EQ(px(W / 2, H / 2), body());
    frames = wnd_frame_count();
    draw();
    EXPECT_EQ(wnd_frame_count(), frames + 1) << "from the cached image: the frame alone";
}

TEST_F(DrawFrameTest, NestedDrawDoesNothing) {
    long frames = wnd_frame_count();
    ASSERT_EQ(draw_start(), 1);
    pan_east(W);
    draw(); // as if a handler ran through main_wnd_update during a frame
    EXPECT_EQ(wnd_frame_count(), frames);
    EXPECT_NE(img_map_pos.lon, view_lon);
    draw_stop();
    draw();
    EXPECT_EQ(img_map_pos.lon, view_lon);
}

TEST_F(DrawFrameTest, ViewCentreIsBroughtIntoRange) {
    struct row {
        float lon, lat, lon_out, lat_out;
    } rows[] = {
        {190.0f,  10.0f,   -170.0f, 10.0f },
        {-190.0f, 10.0f,   170.0f,  10.0f },
        {540.0f,  0.0f,    180.0f,  0.0f  },
        {7.0f,    95.0f,   7.0f,    90.0f },
        {7.0f,    -100.0f, 7.0f,    -90.0f},
        {7.0f,    250.0f,  7.0f,    90.0f },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.lon << "," << r.lat);
        view_lon = r.lon;
        view_lat = r.lat;
        draw();
        EXPECT_FLOAT_EQ(view_lon, r.lon_out);
        EXPECT_FLOAT_EQ(view_lat, r.lat_out);
    }
    // Values the steps of 360 degrees could never bring back still end in range.
    for (float bad : {1e30f, -1e30f, INFINITY, NAN}) {
        SCOPED_TRACE(bad);
        view_lon = bad;
        view_lat = bad;
        draw();
        EXPECT_TRUE(view_lon >= -180.0f && view_lon <= 180.0f);
        EXPECT_TRUE(view_lat >= -90.0f && view_lat <= 90.0f);
    }
}

TEST_F(DrawTest, DrawableAreasWithoutAFrame) {
    // A client area no higher than the status bar, and one wider than the map
    // image may become: no frame, no images, no crash.
    struct row {
        int w, h;
    } rows[] = {
        {200,               GFX_STATUSBAR_H},
        {0,                 300            },
        {DRAW_SIZE_MAX + 1, 50             }
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        draw_reset();
        wnd_select_backend(WND_BACKEND_HEADLESS);
        wnd_headless_size(r.w, r.h);
        ASSERT_EQ(wnd_register_class(APP_CLASS, WndProcedure), 1);
        ASSERT_TRUE(InitInstance(1)) << wnd_error();
        wnd_kill_timer(hMainWnd, timer_cyclicloop);
        pump();
        draw();
        EXPECT_EQ(img_map, nullptr);
        EXPECT_EQ(img_screen, nullptr);
        // The pen still works on such a window.
        pen(WND_PENDOWN, 0, 0);
        pen(WND_PENUP, 0, 0);
    }
}

TEST_F(DrawFrameTest, LongJobsDrawOnlyCellsInMemoryAndShowTheStatusBox) {
    // Write the way to its tile file and forget the cache.
    map_save_all();
    map_clear();
    app_status = 1;
    main_wnd_status("Sorting index", 3);
    EXPECT_STREQ(statusline_text, "Sorting index");
    EXPECT_EQ(statusline_progress, 3);
    draw_redrawmap();
    EXPECT_EQ(count(0, H / 4, W - 1, H / 4, body()), 0) << "the cell is not loaded while a long job runs";
    const uint32_t box = rgb(color[2][3]);
    EXPECT_EQ(px(W / 2 + 90, H - 14), box);
    EXPECT_GT(count(W / 2 - 98, H - 30, W / 2 + 98, H - 12, rgb(color[0][3])), 0) << "the status text";

    app_status = 0;
    draw_redrawmap();
    EXPECT_EQ(px(W / 2, H / 4), body()) << "loaded from its tile file again";
    EXPECT_EQ(count(0, H - 32, W - 1, H - 10, box), 0);

    app_status = 1;
    draw_redrawmap();
    EXPECT_EQ(px(W / 2, H / 4), body()) << "a cell in memory is drawn while a long job runs";
    app_status = 0;
}

TEST_F(DrawTest, StatusLineText) {
    std::string long_text(300, 'x');
    main_wnd_status(long_text.c_str(), 1);
    EXPECT_EQ(strlen(statusline_text), 255u);
    main_wnd_status(nullptr, 2);
    EXPECT_STREQ(statusline_text, "");
    EXPECT_EQ(statusline_progress, 2);
}
