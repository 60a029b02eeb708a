// Palette, way and area styles, and the drawing primitives.
#include "draw/draw_styles.h"

#include "draw/draw_view.h"

#include <cstdint>
#include <cstdio>

gfx_color color[DRAW_HUE_CNT][DRAW_INTENSITY_CNT];
gfx_color color_bg;
gfx_color color_fg;
gfx_linestyle draw_linestyle[DRAW_WAYSTYLE_CNT];
gfx_color color_polygon[DRAW_AREATYPE_CNT];
gfx_point _polypoints[DRAW_POLYPOINTS_MAX];
int _polycnt = 0;

namespace {
struct rgb {
    uint16_t r, g, b;
};

constexpr uint16_t GREY_MID = 0x8000;

// The base colour (intensity 3) of each hue; the darker intensities follow from it.
constexpr rgb hue_base[DRAW_HUE_CNT] = {
    {0xffff, 0xffff, 0xffff},
    {0xffff, 0x0000, 0x0000},
    {0x0000, 0x0000, 0xffff},
    {0x0000, 0xffff, 0x0000},
    {0xffff, 0x8000, 0x0000},
    {0xffff, 0x0000, 0xffff},
    {0xffff, 0xffff, 0x0000},
    {0xa000, 0xffff, 0xa000},
    {0xffff, 0xa000, 0xa000},
    {0xa000, 0xa000, 0xffff},
};

struct waystyle {
    rgb fcolor;
    float width; // pixels at 5 m per pixel; 0: the thinnest line
};
constexpr waystyle way_styles[DRAW_WAYSTYLE_CNT] = {
    {{0xffff, 0xffff, 0x8000}, 4.0f},
    {{0xa000, 0xa000, 0x0000}, 3.0f},
    {{0x8000, 0x8000, 0x8000}, 0.0f},
    {{0xa000, 0xa000, 0xa000}, 2.0f},
    {{0x4000, 0xa000, 0x4000}, 0.0f},
    {{0x4000, 0x4000, 0xa000}, 0.0f},
    {{0x6000, 0x6000, 0x6000}, 0.0f},
    {{0x6000, 0x6000, 0x6000}, 0.0f},
    {{0x7000, 0x5000, 0x5000}, 0.0f},
    {{0x7000, 0x5000, 0x5000}, 0.0f},
};

constexpr rgb area_fill[DRAW_AREATYPE_CNT] = {
    {0x2000, 0x2000, 0x2000},
    {0x8000, 0x6000, 0x8000},
    {0x4000, 0x4000, 0xffff},
    {0x8000, 0x0000, 0x8000},
    {0x2000, 0x8000, 0x2000},
    {0x8000, 0x4000, 0x2000},
    {0x0000, 0x6000, 0x0000},
    {0x6000, 0x6000, 0x0000},
    {0x2000, 0x2000, 0x2000},
    {0x6000, 0x6000, 0x6000},
    {0xffff, 0x0000, 0x0000},
    {0xffff, 0x0000, 0x0000},
    {0xffff, 0x0000, 0x0000},
};

// Intensity j of a hue: for the coloured hues each component is base * (j + 1) / 4;
// the grey ramp runs from black through base * j / 4 - 1 to white.
uint16_t derive(uint16_t base, int hue, int j) {
    if (hue == 0)
        return j == 0 ? 0 : static_cast<uint16_t>(base * j / 4 - 1);
    return static_cast<uint16_t>(base * (j + 1) / 4);
}
} // namespace

void config_draw_init() {
    for (int h = 0; h < DRAW_HUE_CNT; h++) {
        const rgb &b = hue_base[h];
        color_alloc(&color[h][3], b.r, b.g, b.b);
        for (int j = 2; j >= 0; j--)
            color_alloc(&color[h][j], derive(b.r, h, j), derive(b.g, h, j), derive(b.b, h, j));
    }
    color_alloc(&color_bg, 0, 0, 0);
    color_alloc(&color_fg, GREY_MID, GREY_MID, GREY_MID);
    for (int i = 0; i < DRAW_WAYSTYLE_CNT; i++) {
        const waystyle &w = way_styles[i];
        color_alloc(&draw_linestyle[i].bcolor, GREY_MID, GREY_MID, GREY_MID);
        color_alloc(&draw_linestyle[i].fcolor, w.fcolor.r, w.fcolor.g, w.fcolor.b);
        draw_linestyle[i].width = w.width;
    }
    for (int i = 0; i < DRAW_AREATYPE_CNT; i++)
        color_alloc(&color_polygon[i], area_fill[i].r, area_fill[i].g, area_fill[i].b);
    for (int i = 0; i < DRAW_TYPE_CNT; i++)
        draw_type[i] = i <= 12 ? 1 : 0;
}

const gfx_color &draw_color_nr(int nr) {
    if (nr < 0 || nr >= DRAW_HUE_CNT * DRAW_INTENSITY_CNT)
        return color[0][0];
    return color[nr / DRAW_INTENSITY_CNT][nr % DRAW_INTENSITY_CNT];
}

const gfx_linestyle &draw_waystyle(int type) {
    return draw_linestyle[type >= 0 && type < DRAW_WAYSTYLE_CNT ? type : DRAW_WAYSTYLE_CNT - 1];
}

gfx_linestyle draw_style(const gfx_color &c, float w) {
    gfx_linestyle s = draw_linestyle[0];
    s.bcolor = color_fg;
    s.fcolor = c;
    s.width = w;
    return s;
}

bool draw_line_visible(int w, int h, int x1, int y1, int x2, int y2) {
    auto inside = [w, h](int x, int y) { return 0 <= x && x <= w && 0 <= y && y <= h; };
    if (inside(x1, y1) || inside(x2, y2))
        return true;
    return (x1 <= 0 && x2 >= w) || (x2 <= 0 && x1 >= w) || (y1 <= 0 && y2 >= h) || (y2 <= 0 && y1 >= h);
}

float draw_lineway_width(float width) {
    double s = view_scale;
    if (s < 0.01)
        return static_cast<float>(width * (0.005 / s));
    return width;
}

void draw_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {
    if (draw_line_visible(img->width, img->height, x1, y1, x2, y2))
        gfx_img_draw_line(img, x1, y1, x2, y2, style);
}

void draw_lineway(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {
    style.width = draw_lineway_width(style.width);
    draw_line(img, x1, y1, x2, y2, style);
}

void draw_rectangle(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {
    gfx_img_draw_line(img, x1, y1, x2, y1, style);
    gfx_img_draw_line(img, x2, y1, x2, y2, style);
    gfx_img_draw_line(img, x2, y2, x1, y2, style);
    gfx_img_draw_line(img, x1, y2, x1, y1, style);
}

void draw_polygonstart() {
    _polycnt = 0;
}

void draw_polygonadd(int x, int y) {
    if (_polycnt >= DRAW_POLYPOINTS_MAX) {
        printf("%s:%d draw_polygonadd: too many points.\n", __FILE_NAME__, __LINE__);
        return;
    }
    _polypoints[_polycnt].x = x;
    _polypoints[_polycnt].y = y;
    _polycnt++;
}

void draw_polygonfinish(gfx_img *img, gfx_linestyle style, gfx_color fill, int border) {
    if (_polycnt > 0) {
        gfx_img_draw_polygon(img, _polypoints, _polycnt, fill);
        if (border) {
            for (int i = 0; i < _polycnt; i++) {
                const gfx_point &a = _polypoints[i];
                const gfx_point &b = _polypoints[(i + 1) % _polycnt];
                gfx_img_draw_line(img, a.x, a.y, b.x, b.y, style);
            }
        }
    }
    _polycnt = 0;
}
