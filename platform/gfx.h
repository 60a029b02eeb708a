// The graphics surface: off-screen images, colours, line styles with the pen
// cache, lines, filled polygons, text and copies between
// images and to the main window, and the drawing pass that brackets a frame.
// Images hold 32-bit pixels 0x00RRGGBB (the window's own format), so a frame
// reaches the window as one plain copy. Lines and polygons are drawn without
// anti-aliasing, text with grey anti-aliasing in the built-in font.
#pragma once

#include <cstdint>

constexpr int GFX_TEXTLEN = 256;       // UTF-16 units of one drawn text, terminator included
constexpr int GFX_STATUSBAR_H = 26;    // bottom rows of the client area that are not map area
constexpr int GFX_IMG_MAXSIDE = 16384; // largest width or height of one image, pixels
constexpr float GFX_FONT_SIZE = 11.0f; // pixels
#define GFX_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

// A colour. Fill in the components with color_alloc; a zero-initialised
// record is black. The raster needs no device objects per colour: every
// operation takes its colour from the components, so copies of a colour
// record (in line styles and tables) stay valid whatever happens to the
// original.
struct gfx_color {
    uint16_t red; // 0..65535
    uint16_t green;
    uint16_t blue;
    int allocated;  // 1 once color_alloc filled the record
    uint32_t pixel; // 0x00BBGGRR, each byte the high byte of its component
};

// The style of a line; only fcolor and width are drawn.
struct gfx_linestyle {
    gfx_color bcolor; // border colour, not read by any drawing operation
    gfx_color fcolor; // line colour
    float width;      // pixels; truncated to a whole number, below 1 the thinnest line
};

// A point of a polygon, image pixels.
struct gfx_point {
    int32_t x;
    int32_t y;
};

// An off-screen image. The record comes from the tracked allocator; the pixels
// belong to the platform and are undefined until drawn.
struct gfx_img {
    void *bitmap;  // the pixels (platform surface)
    void *context; // drawing target bound to the bitmap
    int width;     // pixels
    int height;
};

// A rectangle in window pixels, right and bottom exclusive.
// The size of the window's drawable area, set by the map view at every pass;
// the window copies are clipped to it.
struct draw_size {
    int w; // pixels
    int h;
};
extern draw_size draw_screensize;

struct gfx_rect {
    int left;
    int top;
    int right;
    int bottom;
};

// --- state of the drawing pass
extern int dont_draw;     // 1 while a pass is in progress: a nested pass does nothing
extern int draw_wm_paint; // set by the paint handler before draw(): the pass answers the paint request
extern gfx_rect rClient;  // client rectangle of the main window, read by each pass that answers a paint

// --- start and reset
// Frees the polygon buffer, the pen cache and the font, clears the pass state (tests).
void gfx_reset();

// --- the drawing pass
// 1 when a pass began, 0 when one is already in progress (the caller then draws nothing).
int draw_start();
// Ends the pass: the window shows what was copied to it; clears draw_wm_paint and dont_draw.
void draw_stop();
// The map drawing area: the client width and the client height less GFX_STATUSBAR_H (never below 0).
void draw_getsize(int *width, int *height);

// --- colours
// Stores the components, computes pixel and marks the colour allocated; returns 1.
int color_alloc(gfx_color *c, uint16_t red, uint16_t green, uint16_t blue);

// --- images
// A new width x height image; nullptr when a side is below 0 or above
// GFX_IMG_MAXSIDE or the pixels cannot be had. Every operation below takes
// nullptr as an image that draws nothing and reads as black.
gfx_img *gfx_img_alloc(int width, int height);
// Releases the image and its pixels; nullptr does nothing.
void gfx_img_free(gfx_img *img);
// Fills the whole image with the colour.
void gfx_img_clear(gfx_img *img, gfx_color c);
// A line from (x1, y1) towards (x2, y2) in style.fcolor. 1 pixel wide: the
// Bresenham pixels, the end point itself not painted. Wider: a round pen, every
// pixel whose centre lies within width / 2 of the segment (odd widths centred on
// the pixel centre, even ones on its top-left corner), both ends rounded.
void gfx_img_draw_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style);
// Fills the closed polygon (even-odd rule) and outlines it 1 pixel wide, all in the fill colour.
void gfx_img_draw_polygon(gfx_img *img, const gfx_point *points, int count, gfx_color fill);
// Draws UTF-8 text with its top-left corner at (x, y): a line feed starts a new
// line, '&' underlines the next character and is not drawn, "&&" draws one '&'.
// Only the first GFX_TEXTLEN - 1 UTF-16 units are drawn.
void gfx_img_draw_text(gfx_img *img, int x, int y, const char *text, gfx_color c);
// Copies width x height from (sx, sy) of src to (x, y) of dst, clipped to both images.
void gfx_img_draw_img(gfx_img *dst, int x, int y, int width, int height, gfx_img *src, int sx, int sy);

// --- the window
// Copies a block of src to the window, clipped to draw_screensize; only inside a pass.
void gfx_draw_img(int x, int y, int width, int height, gfx_img *src, int sx, int sy);
// The size in pixels that gfx_img_draw_text covers with text: the widest
// line's advance (rounded up) and the height of its lines.
void gfx_text_extent(const char *text, int *width, int *height);
// Draws text on the window at once (outside a pass); same rules as gfx_img_draw_text.
void gfx_draw_text(const char *text, int x, int y, gfx_color c);
// Fills the rectangle (x1, y1)-(x2, y2), right and bottom edges excluded, on the window at once.
void gfx_draw_rect(int x1, int y1, int x2, int y2, gfx_color c);

// Inside a pass: the window shows at once what has been drawn on it so far
// (the progress of a long drawing), and the pass goes on. Outside: nothing.
void gfx_draw_show();
// The window's map area (width x height, cut to the window's pixels) as an
// image: what is drawn into it is drawn straight into the window, with no
// copy. Only inside a pass; nullptr when the window has no pixels. The same
// record comes back pass after pass while the window's pixels stay put; it is
// not freed (gfx_img_free ignores it) and stays readable between passes until
// the window changes size or closes.
gfx_img *gfx_window_img(int width, int height);
// 1 when img is the window's map area of gfx_window_img.
int gfx_is_window_img(const gfx_img *img);

// --- measuring text and filling boxes
// The built-in font's average character width (of the 52 letters, rounded) and line height, pixels.
void gfx_font_metrics(int *avg_width, int *height);
// The advance of the UTF-8 text in pixels, rounded up (no prefix rule: '&' counts as drawn).
int gfx_text_width(const char *text);
// Fills (x1, y1)-(x2, y2) of the image, right and bottom edges excluded, clipped to the image.
void gfx_img_fill_rect(gfx_img *img, int x1, int y1, int x2, int y2, gfx_color c);

// --- glyphs: text with a halo, text along a line
// Labels are drawn from a cache of glyph masks (each glyph of the map font at
// one of GFX_GLYPH_ANGLES rotations, with its halo grown around it), so
// that a name along a road costs a few small copies per character.
constexpr int GFX_HALO_MAX = 2;      // widest halo, pixels
constexpr int GFX_GLYPH_ANGLES = 72; // rotations the cache tells apart (5 degrees each)
constexpr int GFX_GLYPHS_MAX = 256;  // glyphs of one text

// One glyph of the map font placed in an image.
struct gfx_glyph {
    uint32_t index; // glyph of the font
    float x, y;     // its origin on the baseline, image pixels
    float angle;    // the baseline's direction, radians, clockwise on the screen from east
};

// Lays one line of UTF-8 text out in the map font from the origin (0, 0),
// east along the baseline (no prefix rule, no line feeds): the count of
// glyphs and *advance their width in pixels. -1 when the font lacks a glyph
// of the text (a script it does not cover) or the text has more than max.
int gfx_text_glyphs(const char *text, gfx_glyph *out, int max, float *advance);
// The pixels a glyph covers with a halo of halo pixels, x0/y0 inclusive and
// x1/y1 exclusive; 0 (and an empty box) for a glyph that covers none.
int gfx_glyph_box(const gfx_glyph *g, int halo, int *x0, int *y0, int *x1, int *y1);
// Draws the glyphs in c, each first surrounded by a halo of halo_px pixels
// (0 to GFX_HALO_MAX; 0: none) in halo_color; all halos go under all glyphs.
void gfx_img_draw_glyphs(gfx_img *img, const gfx_glyph *g, int n, gfx_color c, gfx_color halo_color, int halo_px);
// gfx_img_draw_text with a halo of halo_px pixels around every glyph (the
// same lines, prefix rule and cut), from the glyph cache.
void gfx_img_draw_text_halo(gfx_img *img, int x, int y, const char *text, gfx_color c, gfx_color halo_color,
                            int halo_px);

// --- reading images back
// The pixel 0x00RRGGBB at (x, y); 0 outside the image.
uint32_t gfx_img_getpixel(const gfx_img *img, int x, int y);
// Writes the image as a PNG file: a regular (or new) file through a temporary
// file beside it renamed into place, a device or a pipe directly; 0 on
// success, -1 (errno says why; EISDIR for a directory) on failure.
int gfx_img_write_png(const gfx_img *img, const char *path);

// --- counters (tests and benchmarks)
struct gfx_stats {
    int pens_made;   // line pens the pen cache had to make since the last reset
    int polygon_cap; // capacity of the polygon buffer, points
    int images;      // live images
    int glyphs_made; // glyph masks the cache had to render since the last reset
};
void gfx_get_stats(gfx_stats *out);
