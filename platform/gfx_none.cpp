// The graphics surface and the SDL window of a program that draws nothing:
// the command-line `torvanel`, whose commands (route, search, import, ...)
// never open a window or draw a frame, and which hands `gui` and `render`
// over to `torvanel-draw`. Linked into that program in place of gfx.cpp and
// window_sdl.cpp, so it starts without mapping SDL2, Cairo and the
// libraries behind them; not part of the platform library.
//
// The floors it serves still refer to the surface (the routing run to the
// window's wait, the guidance panel and the map view to the raster), so
// every function the command line links is here, with the result the real
// one gives when there is nothing to draw on: no image, no window, an empty
// size. A link error "multiple definition of ..." in the command-line
// program means a new surface function is called from the floors it links:
// add its nothing-to-draw form here.
#include "platform/gfx.h"
#include "platform/window.h"
#include "platform/window_backend.h"

#include <cstdio>

draw_size draw_screensize = {0, 0};

int draw_start() {
    return 0;
}

void draw_stop() {}

void draw_getsize(int *width, int *height) {
    *width = 0;
    *height = 0;
}

gfx_img *gfx_img_alloc(int width, int height) {
    return nullptr;
}

void gfx_img_free(gfx_img *img) {}

void gfx_img_clear(gfx_img *img, gfx_color c) {}

void gfx_img_draw_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {}

void gfx_img_draw_polygon(gfx_img *img, const gfx_point *points, int count, gfx_color fill) {}

void gfx_img_draw_text(gfx_img *img, int x, int y, const char *text, gfx_color c) {}

void gfx_img_draw_img(gfx_img *dst, int x, int y, int width, int height, gfx_img *src, int sx, int sy) {}

void gfx_draw_img(int x, int y, int width, int height, gfx_img *src, int sx, int sy) {}

void gfx_text_extent(const char *text, int *width, int *height) {
    *width = 0;
    *height = 0;
}

void gfx_draw_text(const char *text, int x, int y, gfx_color c) {}

void gfx_draw_rect(int x1, int y1, int x2, int y2, gfx_color c) {}

void gfx_draw_show() {}

gfx_img *gfx_window_img(int width, int height) {
    return nullptr;
}

int gfx_is_window_img(const gfx_img *img) {
    return 0;
}

void gfx_window_lost() {}

int wnd_sdl_screen_width() {
    return 0;
}

namespace {
int none_open(const char *title, int width, int height, char *err, int errlen) {
    snprintf(err, static_cast<size_t>(errlen), "this program has no window (torvanel-draw opens it)");
    return 0;
}
void none_close() {}
int none_pump(int, const int *, int) {
    return 0;
}
uint64_t none_now() {
    return 0;
}
int none_surface_begin(wnd_surface *out) {
    *out = {nullptr, 0, 0, 0};
    return 0;
}
void none_surface_end(int present) {}
void none_client_size(int *width, int *height) {
    *width = 0;
    *height = 0;
}
void none_window_rect(gfx_rect *out) {
    *out = {0, 0, 0, 0};
}
void none_set_fullscreen(int on) {}
int none_is_fullscreen() {
    return 0;
}
void none_raise() {}
void none_resize(int, int) {}
} // namespace

const wnd_backend_ops wnd_backend_sdl = {
    none_open,        none_close,       none_pump,           none_now,           none_surface_begin, none_surface_end,
    none_client_size, none_window_rect, none_set_fullscreen, none_is_fullscreen, none_raise,         0,
    none_resize,
};

int gfx_text_glyphs(const char *text, gfx_glyph *out, int max, float *advance) {
    *advance = 0;
    return text && *text ? -1 : 0;
}

int gfx_glyph_box(const gfx_glyph *g, int halo, int *x0, int *y0, int *x1, int *y1) {
    *x0 = *y0 = *x1 = *y1 = 0;
    return 0;
}

void gfx_img_draw_glyphs(gfx_img *img, const gfx_glyph *g, int n, gfx_color c, gfx_color halo_color, int halo_px) {}

void gfx_img_draw_text_halo(gfx_img *img, int x, int y, const char *text, gfx_color c, gfx_color halo_color,
                            int halo_px) {}
