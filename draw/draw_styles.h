// The look of the map: the colour palette every drawing module picks from, the
// line style of each way type, the fill of each area type, and the small
// primitives between the drawing modules and the graphics surface (a culled
// line, a way line whose width follows the zoom, a rectangle outline and the
// point buffer of polygons). The tables are filled once by config_draw_init.
#pragma once

#include "platform/gfx.h"

constexpr int DRAW_HUE_CNT = 10;      // palette hues
constexpr int DRAW_INTENSITY_CNT = 4; // intensities per hue; 3 is the base colour
constexpr int DRAW_WAYSTYLE_CNT = 10; // line styles, one per way type; types above 9 use the last
constexpr int DRAW_AREATYPE_CNT = 13; // fill colours, one per area type
constexpr int DRAW_POLYPOINTS_MAX = 2048;

// Palette hues (the first index of color).
enum draw_hue {
    HUE_GREY = 0,
    HUE_RED = 1,
    HUE_BLUE = 2,
    HUE_GREEN = 3,
    HUE_ORANGE = 4,
    HUE_MAGENTA = 5,
    HUE_YELLOW = 6,
    HUE_LIGHTGREEN = 7,
    HUE_PINK = 8,
    HUE_LIGHTBLUE = 9,
};

// The tables (filled by config_draw_init, constant afterwards).
extern gfx_color color[DRAW_HUE_CNT][DRAW_INTENSITY_CNT]; // [hue][intensity]; also numbered 4 * hue + intensity
extern gfx_color color_bg;                                // map background
extern gfx_color color_fg;
extern gfx_linestyle draw_linestyle[DRAW_WAYSTYLE_CNT];
extern gfx_color color_polygon[DRAW_AREATYPE_CNT];

// The polygon point buffer (pixels of the target image).
extern gfx_point _polypoints[DRAW_POLYPOINTS_MAX];
extern int _polycnt;

// --- start
// Fills color, color_bg, color_fg, draw_linestyle and color_polygon, then
// turns draw_type entries 0 to 12 on.
void config_draw_init();

// --- queries
// The palette entry of a number 4 * hue + intensity (0 .. 39); others give black.
const gfx_color &draw_color_nr(int nr);
// The line style of a way type (types above 9 use style 9).
const gfx_linestyle &draw_waystyle(int type);
// A style with line colour c and width w; the border colour is mid grey.
gfx_linestyle draw_style(const gfx_color &c, float w);
// True when a segment passes the cheap off-image test: an end point inside
// 0..w, 0..h (edges included), or the segment spans the whole image in one axis.
bool draw_line_visible(int w, int h, int x1, int y1, int x2, int y2);
// The width draw_lineway uses at the current view_scale for a nominal width.
float draw_lineway_width(float width);

// --- primitives
// A line into img unless it fails the off-image test.
void draw_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style);
// A way segment: the width follows the zoom below 10 m per pixel.
void draw_lineway(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style);
// A dashed line from (x1, y1) to (x2, y2): dashes of dash pixels with gaps
// as long, the first dash at (x1, y1); a line far off the image draws nothing.
void draw_dashed_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style, int dash);
// The outline of a rectangle, four edges, not culled.
void draw_rectangle(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style);
// Empties the point buffer.
void draw_polygonstart();
// Appends a point; the point is dropped (and reported) when the buffer is full.
void draw_polygonadd(int x, int y);
// Fills the buffered polygon (even-odd) with fill and, when border is non-zero,
// outlines it with style; empties the buffer in every case.
void draw_polygonfinish(gfx_img *img, gfx_linestyle style, gfx_color fill, int border);
