// The map view on the shipped sample map (Monaco, imported from OpenStreetMap):
// the first frame shows roads, the debug overlay finds the way under the pen,
// and zooming out through the bands keeps showing the map.
#include "../shell_run.h"
#include "draw_fixture.h"

#include "draw/draw_streets.h"

#include <cairo.h>

#include <algorithm>
#include <vector>

class DrawSample : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        // The sample is only read: nothing in these tests changes a block.
        config_reset();
        config_set_override((root / "cfg").c_str(), TORVANEL_SOURCE_DIR "/data/sample", (root / "log").c_str());
        config_init();
        map_clear();
        view_lon = 7.4197f;
        view_lat = 43.7374f;
        draw_setscalef(0.002f);
        open_window(480, 640);
    }
    int count_style(int type) { return count(0, 0, W - 1, H - 1, rgb(draw_linestyle[type].fcolor)); }
};

TEST_F(DrawSample, FirstFrameShowsTheRoads) {
    EXPECT_GT(count_style(1), 1000) << "main roads";
    EXPECT_GT(count_style(3), 1000) << "minor roads";
}

TEST_F(DrawSample, DebugOverlayFindsTheWayUnderThePen) {
    draw_set_flag(DRAW_F_DEBUG);
    // Walk the pen along the middle row until it is over a road.
    int found_x = -1;
    for (int x = 40; x < W - 40 && found_x < 0; x += 8) {
        pen(WND_PENMOVE, x, H / 2);
        if (mouse_over_way_id != 0)
            found_x = x;
    }
    ASSERT_GE(found_x, 0);
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color[5][3])), 0) << "the way drawn over in magenta";
}

TEST_F(DrawSample, ZoomingOutThroughTheBands) {
    int last_band = draw_scaleband(view_scale);
    int bands_seen = 1;
    for (int i = 0; i < 16; i++) {
        wnd_post_message(hMainWnd, WND_COMMAND, CMD_ZOOM_OUT, 0);
        pump();
        SCOPED_TRACE(view_scale);
        EXPECT_EQ(img_map_scale, view_scale);
        EXPECT_GT(count_not_bg(0, 0, W - 1, H - 1), 0);
        if (draw_scaleband(view_scale) != last_band) {
            last_band = draw_scaleband(view_scale);
            bands_seen++;
        }
    }
    EXPECT_EQ(view_scale, DRAW_SCALE_MAX);
    EXPECT_EQ(bands_seen, 3);
}

// FNV-1a over the map image's pixels, row by row.
static uint64_t map_image_hash() {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < img_map->height; y++)
        for (int x = 0; x < img_map->width; x++) {
            uint32_t p = gfx_img_getpixel(img_map, x, y);
            for (int b = 0; b < 4; b++) {
                h ^= (p >> (8 * b)) & 0xff;
                h *= 1099511628211ull;
            }
        }
    return h;
}

// The map image must not change by one pixel when the drawing code is made
// faster. The hashes were taken from draw_map as it was before the raster and
// projection were reworked for speed (same view, same sample, 480 x 640);
// a deliberate change of what is drawn has to take new ones (the last: the
// sample map got its sea, then '&' in names drawn as it stands, which
// changes "Pizza&co" and "8&demi" at 1 m/px, then the coarse scales keep the
// areas' points on cell borders, which closes the gaps between the pieces of
// neighbouring cells).
TEST_F(DrawSample, MapImageIsUnchangedAtEachScale) {
    struct {
        float s;
        uint64_t hash;
    } cases[] = {
        {0.001f, 0x2235cd9d12de8ff5ull},
        {0.020f, 0x7452741d77c8f38aull},
        {0.200f, 0x0cb23fa5e1432c93ull},
    };
    // Labels as the map gives them, each where it falls, without halos and
    // street names: the picture the hashes were taken of.
    draw_label_declutter = 0;
    draw_label_halo = 0;
    draw_street_names = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        draw_setscalef(c.s);
        draw_map();
        ASSERT_NE(img_map, nullptr);
        ASSERT_EQ(img_map->width, 2 * W);
        EXPECT_EQ(map_image_hash(), c.hash);
    }
}

// `torvanel render` of the sample over the sea off Monaco: blue at every
// scale band.
TEST_F(DrawSample, RenderShowsTheSeaAtEveryScale) {
    std::string dirs = " --config-dir '" + (root / "cfg").string() + "' --log-dir '" + (root / "log").string() +
                       "' --data-dir '" TORVANEL_SOURCE_DIR "/data/sample'";
    uint32_t water = rgb(color_polygon[2]);
    for (const char *scale : {"0.001", "0.005", "0.02", "0.2"}) {
        SCOPED_TRACE(scale);
        std::filesystem::path png = root / (std::string("sea") + scale + ".png");
        shell_result r = torvanel_run(std::string("render --lon 7.4400 --lat 43.7250 --scale ") + scale +
                                          " --size 200x200 -o '" + png.string() + "'" + dirs,
                                      true);
        ASSERT_EQ(r.status, 0) << r.out;
        cairo_surface_t *img = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(img);
        const unsigned char *data = cairo_image_surface_get_data(img);
        int stride = cairo_image_surface_get_stride(img), w = cairo_image_surface_get_width(img);
        auto at = [&](int x, int y) {
            return *reinterpret_cast<const uint32_t *>(data + y * stride + 4 * x) & 0xffffffu;
        };
        int blue = 0;
        for (int y = 0; y < cairo_image_surface_get_height(img); y++)
            for (int x = 0; x < w; x++)
                blue += at(x, y) == water;
        // Up to 20 m/px the frame is open sea; at 200 m/px the whole sample
        // is a few dozen pixels wide, its sea a band along the south.
        EXPECT_GT(blue, std::string(scale) == "0.2" ? 100 : 30000);
        cairo_surface_destroy(img);
    }
}

// At 1 m/px the sample's points of interest crowd each other: decluttered,
// no two drawn labels meet, and some were left out for it.
TEST_F(DrawSample, DeclutteredLabelsNeverMeet) {
    draw_setscalef(0.001f);
    draw_map();
    const draw_label_box *b = nullptr;
    int n = draw_labels_drawn(&b);
    ASSERT_GT(n, 10);
    EXPECT_GT(draw_labels_dropped(), 0) << "the sample has labels on top of each other at this scale";
    for (int i = 0; i < n; i++)
        for (int k = i + 1; k < n; k++)
            ASSERT_FALSE(b[i].x0 < b[k].x1 && b[k].x0 < b[i].x1 && b[i].y0 < b[k].y1 && b[k].y0 < b[i].y1)
                << "labels " << i << " and " << k << " meet";
    // Switched off, nothing is collected and the labels are drawn as they come.
    draw_label_declutter = 0;
    draw_map();
    EXPECT_EQ(draw_labels_drawn(nullptr), 0);
}

// The scale bar sits in the bottom right corner of the frame, over the map
// image, and goes with its setting.
TEST_F(DrawSample, ScaleBarInTheCorner) {
    auto corner = [&] {
        std::vector<uint32_t> v;
        for (int y = H - 40; y < H; y++)
            for (int x = W - 80; x < W; x++)
                v.push_back(px(x, y));
        return v;
    };
    std::vector<uint32_t> with_bar = corner();
    EXPECT_GT(std::count(with_bar.begin(), with_bar.end(), 0xffffffu), 300) << "the white plate";
    uint32_t map_before = gfx_img_getpixel(img_map, img_map->width - 1, img_map->height - 1);
    draw_scalebar_on = 0;
    draw_redrawmap();
    pump();
    std::vector<uint32_t> without = corner();
    int changed = 0;
    for (size_t i = 0; i < with_bar.size(); i++)
        changed += with_bar[i] != without[i];
    EXPECT_GT(changed, 300);
    EXPECT_EQ(gfx_img_getpixel(img_map, img_map->width - 1, img_map->height - 1), map_before)
        << "the bar is an overlay, not part of the map image";
}

TEST(ScaleBar, RoundDistances) {
    struct {
        float scale;
        int max_px;
        const char *text;
        int px;
    } cases[] = {
        {0.001f, 60,  "50 m",   50 },
        {0.001f, 120, "100 m",  100},
        {0.002f, 60,  "100 m",  50 },
        {0.02f,  120, "2 km",   100},
        {0.5f,   120, "50 km",  100},
        {0.5f,   400, "100 km", 200},
        {0.5f,   10,  "5 km",   10 },
        {0.001f, 5,   "10 m",   10 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int px = -1;
        char t[16];
        draw_scalebar_text(draw_scalebar_pick(c.scale, c.max_px, &px), t, sizeof t);
        EXPECT_STREQ(t, c.text);
        EXPECT_EQ(px, c.px);
    }
}
