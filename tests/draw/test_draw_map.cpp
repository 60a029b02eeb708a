// The map image: what is drawn at which scale, read back from real frames,
// and the thinning rules behind it.
#include "draw_fixture.h"

#include "draw/draw_labels.h"
#include "draw/draw_map.h"
#include "draw/draw_styles.h"

#include <cmath>

namespace {
map_way way_with_nodes(std::vector<map_waynode> &nodes, int p_cnt, std::vector<int> pnrs) {
    nodes.clear();
    for (int p : pnrs) {
        map_waynode n{};
        n.pnr = p;
        nodes.push_back(n);
    }
    map_way w{};
    w.p_cnt = p_cnt;
    w.n = nodes.data();
    w.n_cnt = static_cast<int32_t>(nodes.size());
    return w;
}

std::vector<int> visited(const map_way &w, bool full) {
    std::vector<int> out = {0};
    for (int i = draw_way_next(&w, 0, full); i >= 0 && out.size() < 100; i = draw_way_next(&w, i, full))
        out.push_back(i);
    return out;
}
} // namespace

TEST(DrawMapRules, WayLinesGoThroughJunctionsAtCoarseScales) {
    struct row {
        int p_cnt;
        std::vector<int> pnrs;
        bool full;
        std::vector<int> expect;
    } rows[] = {
        {12, {3, 7},      false, {0, 3, 7, 11}},
        {12, {7, 3},      false, {0, 3, 7, 11}}, // node order does not matter
        {12, {5},         false, {0, 5, 11}   },
        {12, {0, 11},     false, {0, 11}      }, // nodes on the end points
        {12, {5, 40, -3}, false, {0, 5, 11}   }, // nodes past the way are ignored
        {12, {},          false, {0}          }, // no nodes: no line at all
        {4,  {},          true,  {0, 1, 2, 3} }, // full detail visits every point
    };
    for (const row &r : rows) {
        std::vector<map_waynode> nodes;
        map_way w = way_with_nodes(nodes, r.p_cnt, r.pnrs);
        SCOPED_TRACE(testing::Message() << "nodes " << r.pnrs.size() << " full " << r.full);
        EXPECT_EQ(visited(w, r.full), r.expect);
    }
    EXPECT_TRUE(draw_way_fulldetail(0.0099f));
    EXPECT_TRUE(draw_way_fulldetail(0.01f)); // the float nearest 0.01 lies below it
    EXPECT_FALSE(draw_way_fulldetail(0.0101f));
}

TEST(DrawMapRules, AreaThinning) {
    auto kept = [](int cnt, float s) {
        std::vector<int> k;
        for (int i = 0; i < cnt; i++)
            if (draw_area_keep(i, cnt, s))
                k.push_back(i);
        return k;
    };
    EXPECT_EQ(kept(12, 0.005f).size(), 12u);
    EXPECT_EQ(kept(12, 0.05f), (std::vector<int>{0, 2, 4, 6, 8, 10, 11}));
    EXPECT_EQ(kept(9, 0.05f).size(), 9u);
    EXPECT_EQ(kept(9, 0.3f).size(), 9u);
    // From 100 m per pixel every fourth point still outlines the area.
    EXPECT_EQ(kept(14, 0.2f), (std::vector<int>{0, 4, 8, 12, 13}));
}

TEST(DrawMapRules, LabelsByScale) {
    struct row {
        bool place;
        int type;
        float s;
        bool shown;
    } rows[] = {
        {true,  2, 0.04f,   true },
        {true,  2, 0.06f,   false},
        {true,  0, 0.5f,    true },
        {true,  1, 0.5f,    true },
        {true,  3, 0.009f,  true },
        {true,  3, 0.011f,  false},
        {false, 6, 0.005f,  false},
        {false, 0, 0.005f,  true },
        {false, 0, 0.011f,  false},
        {false, 3, 0.0012f, true },
        {false, 3, 0.002f,  false},
        {false, 7, 0.001f,  false},
        {false, 6, 0.001f,  true },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << (r.place ? "place" : "poi") << " type " << r.type << " at " << r.s);
        EXPECT_EQ(r.place ? draw_place_labelled(r.type, r.s) : draw_poi_shown(r.type, r.s), r.shown);
    }
}

class DrawMapTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        open_window(W, H);
    }
    // A horizontal way across the screen through row y at the current view.
    void way_across(int64_t id, int type, int flags, int y) {
        add_way(id, type, flags, {geo(-50, y), geo(W / 2, y), geo(W + 50, y)});
    }
    int column_count(int x, int y0, int y1, uint32_t c) { return count(x, y0, x, y1, c); }
};

TEST_F(DrawMapTest, WayBodiesOutlinesAndHiddenWays) {
    way_across(1, 0, 0, 60);  // body with its outline
    way_across(0, 0, 0, 140); // id 0: never drawn
    way_across(3, 0, 2, 220); // outline only
    draw_redrawmap();
    const uint32_t body = rgb(draw_linestyle[0].fcolor), outline = rgb(color[0][1]);
    // At 1 m per pixel a width-4 way is 20 pixels wide, its outline 22.
    EXPECT_EQ(column_count(W / 3, 40, 80, body), 20);
    EXPECT_EQ(column_count(W / 3, 40, 80, outline), 2);
    EXPECT_EQ(count_not_bg(0, 120, W - 1, 160), 0);
    EXPECT_EQ(column_count(W / 3, 200, 240, body), 0);
    EXPECT_EQ(column_count(W / 3, 200, 240, outline), 22);
}

TEST_F(DrawMapTest, OneWayArrowsPointAlongTheWayOnlyAtFineScales) {
    int y = H / 2;
    // Two points: one segment whose middle is the screen centre, drawn west to east.
    add_way(1, 0, 1, {geo(-60, y), geo(W + 60, y)});
    draw_redrawmap();
    int mx = W / 2, my = y;
    const uint32_t black = rgb(color[0][0]);
    EXPECT_GT(count(mx + 1, my - 3, mx + 3, my + 3, black), 0) << "arrow head east of the middle";
    EXPECT_EQ(count(mx - 4, my - 3, mx - 1, my + 3, black), 0);

    // At 5 m per pixel a one-way way looks like any other.
    draw_setscalef(0.005f);
    draw();
    std::vector<uint32_t> oneway;
    for (int x = mx - 8; x <= mx + 8; x++)
        for (int yy = my - 4; yy <= my + 4; yy++)
            oneway.push_back(px(x, yy));
    map_clear();
    add_way(1, 0, 0, {geo(-60, y), geo(W + 60, y)});
    draw_redrawmap();
    size_t i = 0;
    for (int x = mx - 8; x <= mx + 8; x++)
        for (int yy = my - 4; yy <= my + 4; yy++)
            EXPECT_EQ(px(x, yy), oneway[i++]) << x << "," << yy;
}

TEST_F(DrawMapTest, CoarseScalesDrawWaysThroughTheirJunctions) {
    draw_setscalef(0.02f);
    int y = H / 2;
    // Twelve points 20 pixels apart; point 5 lies 40 pixels north of the line.
    std::vector<map_pos> pts;
    for (int i = 0; i < 12; i++)
        pts.push_back(geo(10 + 20 * i, i == 5 ? y - 40 : y));
    std::vector<map_waynode> nodes(2);
    nodes[0].pnr = 3;
    nodes[0].pos = pts[3];
    nodes[1].pnr = 7;
    nodes[1].pos = pts[7];
    add_way(1, 0, 0, pts, nodes);
    add_way(2, 0, 0, {geo(10, y + 60), geo(230, y + 60)}); // no nodes
    draw();
    const uint32_t body = rgb(draw_linestyle[0].fcolor);
    EXPECT_GT(count(105, y - 2, 115, y + 2, body), 0) << "the chord from point 3 to point 7";
    EXPECT_EQ(count_not_bg(100, y - 45, 120, y - 30), 0) << "point 5 is skipped";
    EXPECT_GT(count(215, y - 2, 225, y + 2, body), 0) << "on to the last point";
    EXPECT_EQ(count_not_bg(0, y + 50, W - 1, y + 70), 0);
}

TEST_F(DrawMapTest, AreasFilledByTypeAndBand) {
    add_area(1, 2, {geo(20, 20), geo(100, 20), geo(100, 100), geo(20, 100)});
    add_area(2, 3, {geo(140, 20), geo(220, 20), geo(220, 100), geo(140, 100)});
    draw_redrawmap();
    EXPECT_EQ(px(60, 60), rgb(color_polygon[2]));
    EXPECT_EQ(px(180, 60), rgb(color_polygon[3]));
    // Area type 3 is not drawn from 10 m per pixel on; type 2 is drawn at every scale.
    draw_setscalef(0.02f);
    draw();
    EXPECT_EQ(count(0, 0, W - 1, H - 1, rgb(color_polygon[3])), 0);
    EXPECT_GT(count(0, 0, W - 1, H - 1, rgb(color_polygon[2])), 0);
}

// An area cut at a cell border: its two pieces, one in each cell, meet
// along the border. Thinned at coarse scales, neither piece may lose its
// points on the border, or a gap opens between them.
TEST_F(DrawMapTest, AreaPiecesMeetAtCellBordersAtCoarseScales) {
    const float border = 593.0f / MAP_HASH_DEGFACTOR; // 7.4125 degrees east
    const float top = 43.737f, bottom = 43.726f, d = 0.012f;
    for (float side : {-1.0f, 1.0f}) {
        std::vector<map_pos> pts = {
            {border + side * d, top   },
            {border,            top   },
            {border,            bottom}
        };
        for (int k = 1; k <= 10; k++)
            pts.push_back({border + side * d * k / 10.0f, bottom});
        add_area(side < 0 ? 1 : 2, 2, pts);
    }
    view_lon = border;
    view_lat = (top + bottom) / 2;
    for (float s : {0.002f, 0.02f, 0.1f}) {
        SCOPED_TRACE(s);
        draw_setscalef(s);
        draw_redrawmap();
        // Rows well inside the area (which is 0.011 degrees, about 1.2 km, high), on the screen.
        int half = std::min(H / 2 - 2, static_cast<int>(0.004f * 111.0f / s));
        int y0 = H / 2 - half, y1 = H / 2 + half;
        for (int x = W / 2 - 1; x <= W / 2 + 1; x++)
            EXPECT_EQ(column_count(x, y0, y1, rgb(color_polygon[2])), y1 - y0 + 1) << "column " << x;
    }
}

TEST_F(DrawMapTest, LabelsFollowTheirScaleRules) {
    // Places and points of interest laid out anew at each scale; the label
    // area right of and below each position is read back.
    struct row {
        float s;
        bool town, city, cafe, misc;
    } rows[] = {
        {0.001f, true,  true, true,  true },
        {0.002f, true,  true, false, false},
        {0.04f,  true,  true, false, false},
        {0.06f,  false, true, false, false},
        {0.5f,   false, true, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.s);
        map_clear();
        draw_setscalef(r.s);
        add_place(1, 2, geo(20, 40), "Town");
        add_place(2, 0, geo(20, 120), "City");
        add_poi(3, 6, geo(160, 40), "Cafe");
        add_poi(4, 3, geo(160, 120), "Misc");
        add_poi(5, 7, geo(160, 200), "Never");
        draw_redrawmap();
        auto shown = [this](int x, int y) { return count_not_bg(x - 12, y - 5, x + 30, y + 20) > 0; };
        EXPECT_EQ(shown(20, 40), r.town);
        EXPECT_EQ(shown(20, 120), r.city);
        EXPECT_EQ(shown(160, 40), r.cafe);
        EXPECT_EQ(shown(160, 120), r.misc);
        EXPECT_FALSE(shown(160, 200));
    }
    // The cafe's symbol is drawn in light green, the other symbols in red.
    map_clear();
    draw_setscalef(0.001f);
    add_poi(3, 6, geo(60, 60), "");
    add_poi(4, 3, geo(180, 60), "");
    draw_redrawmap();
    auto greenish = [this](int x0, int y0) {
        int n = 0;
        for (int y = y0 - 6; y <= y0 + 12; y++)
            for (int x = x0 - 6; x <= x0 + 12; x++) {
                uint32_t c = px(x, y);
                n += ((c >> 8) & 0xff) > ((c >> 16) & 0xff);
            }
        return n;
    };
    EXPECT_GT(greenish(60, 60), 0);
    EXPECT_EQ(greenish(180, 60), 0);
    EXPECT_GT(count_not_bg(174, 54, 192, 72), 0);
}

// A name's '&' is drawn as it stands ("Pizza&co"), not taken as the mark
// that underlines the next letter: the label shows what the text call shows
// for "Pizza&&co", with and without the decluttering.
TEST(DrawLabels, AnAmpersandInANameIsDrawn) {
    gfx_color black = {0, 0, 0};
    for (int declutter : {0, 1}) {
        SCOPED_TRACE(declutter);
        gfx_img *want = gfx_img_alloc(80, 20), *got = gfx_img_alloc(80, 20);
        ASSERT_TRUE(want && got);
        gfx_img_clear(want, gfx_color{0xffff, 0xffff, 0xffff});
        gfx_img_clear(got, gfx_color{0xffff, 0xffff, 0xffff});
        gfx_img_draw_text(want, 2, 2, "Pizza&&co", black);
        const int saved = draw_label_declutter, saved_halo = draw_label_halo;
        draw_label_declutter = declutter;
        draw_label_halo = 0; // the bare text, as the text call draws it
        draw_labels_begin(got);
        draw_label_text t = {2, 2, "Pizza&co", black};
        draw_labels_add(DRAW_LABEL_PLACE, 0, &t, 1);
        draw_labels_end();
        const draw_label_info *listed = nullptr;
        ASSERT_EQ(draw_labels_list(&listed), 1);
        EXPECT_STREQ(listed[0].text, "Pizza&co") << "listed as it stands";
        draw_label_declutter = saved;
        draw_label_halo = saved_halo;
        int differ = 0;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 80; x++)
                differ += gfx_img_getpixel(want, x, y) != gfx_img_getpixel(got, x, y);
        EXPECT_EQ(differ, 0);
        // And the text is there: the '&' is one more glyph than "Pizzaco".
        int inked = 0;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 80; x++)
                inked += gfx_img_getpixel(got, x, y) != 0xffffff;
        EXPECT_GT(inked, 40);
        gfx_img_free(want);
        gfx_img_free(got);
    }
}

// The route's stretch to a destination off the road: dashes and gaps of
// the length asked for along the line, nothing for a line far off the image.
TEST(DrawLabels, DashedLineAlternatesDashesAndGaps) {
    gfx_img *img = gfx_img_alloc(100, 10);
    ASSERT_NE(img, nullptr);
    const gfx_color white = {0xffff, 0xffff, 0xffff}, black = {0, 0, 0};
    gfx_img_clear(img, white);
    gfx_linestyle st = {black, black, 1.0f};
    draw_dashed_line(img, 0, 5, 60, 5, st, 6);
    std::string row;
    for (int x = 0; x < 64; x++)
        row += gfx_img_getpixel(img, x, 5) == 0 ? '#' : '.';
    EXPECT_EQ(row, "######......######......######......######......######..........") << row;
    gfx_img_clear(img, white);
    draw_dashed_line(img, -100000000, 5, 100000000, 5, st, 6);
    int drawn = 0;
    for (int x = 0; x < 100; x++)
        drawn += gfx_img_getpixel(img, x, 5) == 0;
    EXPECT_EQ(drawn, 0);
    gfx_img_free(img);
}

TEST(DrawMapRules, PixelTruncation) {
    struct row {
        float v;
        int px;
    } rows[] = {
        {1.5f,     1          },
        {-1.5f,    -1         },
        {0.0f,     0          },
        {2e8f,     200000000  },
        {1e30f,    1000000000 },
        {-1e30f,   -1000000000},
        {INFINITY, 1000000000 },
        {NAN,      -1000000000}
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(draw_trunc(r.v), r.px);
    }
}

TEST_F(DrawMapTest, DamagedCoordinatesStayOffTheImage) {
    // A one-way way whose later points are not numbers or absurdly far, one
    // with a repeated point (a segment without direction), and an area with a
    // point that is not a number: the rest of the map is drawn as usual.
    int y = H / 2;
    add_way(1, 0, 1,
            {
                geo(10, y), geo(10, y), geo(200, y), {NAN,   43.73f},
                      {1e30f, 43.73f}
    });
    add_area(2, 2,
             {
                 geo(20, 20), geo(100, 20), {7.42f, NAN},
                     geo(20, 100)
    });
    draw_redrawmap();
    EXPECT_EQ(px(100, y), rgb(draw_linestyle[0].fcolor));
}

TEST_F(DrawMapTest, ViewsAcrossTheDateLineAndThePolesDrawEveryCellInThem) {
    const uint32_t body = rgb(draw_linestyle[0].fcolor), fill = rgb(color_polygon[0]);
    // A north-south way 0.0008 degrees (87 pixels at 1 m per pixel) across
    // +-180 from the view centre, on either side; its cell lies at the other
    // end of the grid.
    struct crossing {
        float view_lon, way_lon;
        int x; // where the way shows
    } crossings[] = {
        {179.9995f,  -179.9997f, W / 2 + 87},
        {-179.9995f, 179.9997f,  W / 2 - 87}
    };
    for (const crossing &c : crossings) {
        SCOPED_TRACE(c.view_lon);
        map_clear();
        view_lon = c.view_lon;
        view_lat = 10.0f;
        draw_setscalef(0.001f);
        add_way(1, 0, 0,
                {
                    {c.way_lon, 9.999f },
                    {c.way_lon, 10.001f}
        });
        draw_redrawmap();
        EXPECT_EQ(count(c.x - 12, H / 2, c.x + 12, H / 2, body), 20);
    }
    // Boxes that reach a pole or are wider than the earth (near a pole at 500
    // m per pixel) take every column: an area a few degrees east of the centre.
    struct polar {
        float view_lat, lon0, lon1, lat0, lat1;
        int x, y; // a pixel inside the area
    } polars[] = {
        {90.0f, 10.0f, 20.0f, 89.4f, 89.6f, W / 2 + 29, H / 2 + 111},
        {83.5f, 3.0f,  5.0f,  83.9f, 84.1f, W / 2 + 93, H / 2 - 111},
    };
    for (const polar &p : polars) {
        SCOPED_TRACE(p.view_lat);
        map_clear();
        view_lon = 0.0f;
        view_lat = p.view_lat;
        draw_setscalef(0.5f);
        add_area(2, 0,
                 {
                     {p.lon0, p.lat0},
                     {p.lon1, p.lat0},
                     {p.lon1, p.lat1},
                     {p.lon0, p.lat1}
        });
        draw_redrawmap();
        EXPECT_EQ(px(p.x, p.y), fill);
    }
}

TEST_F(DrawMapTest, WaysJustOffTheMapImageStillPaintWhatTheirPenReaches) {
    // Map image pixel (x, y) lies at screen pixel (x - W / 2, y - H / 2).
    const uint32_t body = rgb(draw_linestyle[0].fcolor);
    const int cy = H; // the map image's middle row
    struct row {
        int x;        // map image column of a north-south way of type 0
        bool reaches; // its 20-pixel body reaches column 0
    } rows[] = {
        {-8,  true },
        {-30, false}
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.x);
        map_clear();
        add_way(1, 0, 0, {geo(r.x - W / 2, -H), geo(r.x - W / 2, 2 * H)});
        draw_redrawmap();
        ASSERT_NE(img_map, nullptr);
        EXPECT_EQ(gfx_img_getpixel(img_map, 0, cy) == body, r.reaches);
    }
    // The same on the south edge: an east-west way below the image.
    map_clear();
    add_way(2, 0, 0, {geo(-W, 2 * H + 8 - H / 2), geo(2 * W, 2 * H + 8 - H / 2)});
    draw_redrawmap();
    EXPECT_EQ(gfx_img_getpixel(img_map, W, 2 * H - 1), body);
}
