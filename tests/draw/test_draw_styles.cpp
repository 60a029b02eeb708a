// Palette and style tables, the line culling, the zoomed way width and the
// polygon point buffer.
#include "draw_fixture.h"

#include <cstring>

namespace {
struct palette_row {
    int hue, intensity;
    uint16_t r, g, b;
};
// The grey ramp has its own rule (black, base * j / 4 - 1, white); the other
// hues are base * (j + 1) / 4.
const palette_row palette_rows[] = {
    {0, 0, 0x0000, 0x0000, 0x0000},
    {0, 1, 0x3ffe, 0x3ffe, 0x3ffe},
    {0, 2, 0x7ffe, 0x7ffe, 0x7ffe},
    {0, 3, 0xffff, 0xffff, 0xffff},
    {1, 0, 0x3fff, 0x0000, 0x0000},
    {1, 2, 0xbfff, 0x0000, 0x0000},
    {4, 0, 0x3fff, 0x2000, 0x0000},
    {4, 2, 0xbfff, 0x6000, 0x0000},
    {7, 0, 0x2800, 0x3fff, 0x2800},
    {7, 2, 0x7800, 0xbfff, 0x7800},
    {9, 1, 0x5000, 0x5000, 0x7fff},
    {9, 3, 0xa000, 0xa000, 0xffff},
};
} // namespace

TEST_F(DrawTest, PaletteAndStyleTables) {
    for (const palette_row &r : palette_rows) {
        SCOPED_TRACE(testing::Message() << "hue " << r.hue << " intensity " << r.intensity);
        const gfx_color &c = color[r.hue][r.intensity];
        EXPECT_EQ(c.red, r.r);
        EXPECT_EQ(c.green, r.g);
        EXPECT_EQ(c.blue, r.b);
        EXPECT_EQ(&draw_color_nr(4 * r.hue + r.intensity), &c);
    }
    EXPECT_EQ(rgb(color_bg), 0x000000u);
    EXPECT_EQ(rgb(color_fg), 0x808080u);
    EXPECT_EQ(rgb(draw_linestyle[0].fcolor), 0xffff80u);
    EXPECT_EQ(draw_linestyle[0].width, 4.0f);
    EXPECT_EQ(draw_linestyle[3].width, 2.0f);
    EXPECT_EQ(rgb(draw_linestyle[4].bcolor), 0x808080u);
    // Way types above 9 take the last style.
    EXPECT_EQ(&draw_waystyle(12), &draw_linestyle[9]);
    EXPECT_EQ(rgb(draw_waystyle(12).fcolor), 0x705050u);
    EXPECT_EQ(rgb(color_polygon[2]), 0x4040ffu);
    EXPECT_EQ(rgb(color_polygon[12]), 0xff0000u);
}

TEST(DrawLineCulling, EndsInsideOrSpanningAreDrawn) {
    struct row {
        int x1, y1, x2, y2;
        bool drawn;
    } rows[] = {
        {10,  10, 20,  20,  true }, // inside
        {-10, 50, 110, 50,  true }, // spans the width
        {50,  -5, 50,  105, true }, // spans the height
        {100, 50, 150, 50,  true }, // an end on the right edge counts as inside
        {-10, 15, 15,  -10, false}, // cuts the corner with both ends outside
        {-10, 50, 50,  110, false}, // crosses an edge and the corner, both ends outside
        {120, 10, 130, 90,  false}, // wholly outside
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x1 << "," << r.y1 << " - " << r.x2 << "," << r.y2);
        EXPECT_EQ(draw_line_visible(100, 100, r.x1, r.y1, r.x2, r.y2), r.drawn);
    }
}

TEST_F(DrawTest, CulledLinesNeverReachTheImage) {
    gfx_img *img = gfx_img_alloc(100, 100);
    ASSERT_TRUE(img);
    gfx_img_clear(img, color_bg);
    gfx_linestyle st = draw_style(color[0][3], 1.0f);
    draw_line(img, -10, 15, 15, -10, st); // would paint (2, 3) if it were drawn
    EXPECT_EQ(gfx_img_getpixel(img, 2, 3), 0u);
    draw_line(img, -10, 50, 110, 50, st);
    EXPECT_EQ(gfx_img_getpixel(img, 50, 50), 0xffffffu);
    gfx_img_free(img);
}

TEST_F(DrawTest, WayWidthFollowsTheZoomBelowTenMetres) {
    struct row {
        float scale, width, expect;
    } rows[] = {
        {0.002f, 4, 10},
        {0.005f, 4, 4 },
        {0.001f, 3, 15},
        {0.02f,  4, 4 },
        {0.5f,   2, 2 }
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.scale);
        draw_setscalef(r.scale);
        EXPECT_FLOAT_EQ(draw_lineway_width(r.width), r.expect);
    }
    // And the line drawn is that wide: at 2 m per pixel a width-4 style paints 10 rows.
    draw_setscalef(0.002f);
    gfx_img *img = gfx_img_alloc(40, 40);
    ASSERT_TRUE(img);
    gfx_img_clear(img, color_bg);
    draw_lineway(img, 0, 20, 40, 20, draw_style(color[0][3], 4.0f));
    int rows_painted = 0;
    for (int y = 0; y < 40; y++)
        rows_painted += gfx_img_getpixel(img, 20, y) == 0xffffffu;
    EXPECT_EQ(rows_painted, 10);
    gfx_img_free(img);
}

TEST_F(DrawTest, PolygonBufferDropsPointsPastItsEnd) {
    draw_polygonstart();
    for (int i = 0; i < DRAW_POLYPOINTS_MAX; i++)
        draw_polygonadd(i, i);
    testing::internal::CaptureStdout();
    draw_polygonadd(1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("draw_polygonadd: too many points.\n"), std::string::npos);
    EXPECT_EQ(out.find("too many", out.find("too many") + 1), std::string::npos);
    EXPECT_EQ(_polycnt, DRAW_POLYPOINTS_MAX);
    EXPECT_EQ(_polypoints[DRAW_POLYPOINTS_MAX - 1].x, DRAW_POLYPOINTS_MAX - 1);
    draw_polygonstart();
    draw_polygonadd(7, 8);
    EXPECT_EQ(_polycnt, 1);
}

TEST_F(DrawTest, PolygonFillWithAndWithoutBorder) {
    gfx_img *img = gfx_img_alloc(20, 20);
    ASSERT_TRUE(img);
    for (int border = 0; border <= 1; border++) {
        SCOPED_TRACE(border);
        gfx_img_clear(img, color_bg);
        draw_polygonstart();
        draw_polygonadd(2, 2);
        draw_polygonadd(17, 2);
        draw_polygonadd(17, 17);
        draw_polygonadd(2, 17);
        draw_polygonfinish(img, draw_style(color[2][3], 1.0f), color[1][3], border);
        EXPECT_EQ(_polycnt, 0);
        EXPECT_EQ(gfx_img_getpixel(img, 10, 10), 0xff0000u);
        EXPECT_EQ(gfx_img_getpixel(img, 10, 2), border ? 0x0000ffu : 0xff0000u);
        EXPECT_EQ(gfx_img_getpixel(img, 0, 0), 0u);
    }
    gfx_img_free(img);
}
