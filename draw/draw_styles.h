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

// The looks of the map. Classic is the palette above; day a light map with
// dark text and strong roads; night a dark, dim one without large bright
// areas; auto is day or night by the sun at the GPS position (else the view
// centre) and time (else the clock). Configuration key "palette".
enum draw_palette_look {
    DRAW_PALETTE_CLASSIC = 0,
    DRAW_PALETTE_DAY = 1,
    DRAW_PALETTE_NIGHT = 2,
    DRAW_PALETTE_AUTO = 3,
};
constexpr int DRAW_PALETTE_CNT = 4;
extern int draw_palette;         // the setting, DRAW_PALETTE_*
extern int draw_palette_shown;   // the look the tables hold: classic, day or night
extern gfx_color color_halo;     // the halo around labels: the background's contrast colour
extern gfx_color color_panel_bg; // panels over the map (the guidance panel)
extern gfx_color color_panel_fg;
constexpr float DRAW_LABEL_CONTRAST = 4.5f; // least contrast of a label against its halo

// The polygon point buffer (pixels of the target image).
extern gfx_point _polypoints[DRAW_POLYPOINTS_MAX];
extern int _polycnt;

// --- start
// Fills color, color_bg, color_fg, draw_linestyle and color_polygon, then
// turns draw_type entries 0 to 12 on.
void config_draw_init();

// --- looks
// "classic", "day", "night", "auto"; nullptr for another number.
const char *draw_palette_name(int look);
// The number of a look's name; -1 for a name that is none.
int draw_palette_parse(const char *name);
// Sets the palette setting from its name; an unknown name keeps classic,
// says so in the status line ("palette \"NAME\" is not classic, day,
// night or auto; classic kept") and returns -1.
int draw_palette_set(const char *name);
// Fills the tables with a look (classic, day or night; others give classic).
void draw_palette_apply(int look);
// The look auto shows at unix time t and a position: day while the sun's
// centre stands above -0.833 degrees (refraction and its radius), else night.
int draw_palette_by_sun(long long t, float lon, float lat);
// The sun's elevation in degrees at unix time t (UTC) over a position.
double draw_sun_elevation(long long t, float lon, float lat);
// The contrast ratio (1 to 21) of two colours by their relative luminance.
double draw_contrast(const gfx_color &a, const gfx_color &b);
// c, or the nearest colour along its way to black or white (whichever the
// halo lies farther from) that has DRAW_LABEL_CONTRAST against the halo.
gfx_color draw_label_color(const gfx_color &c);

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
