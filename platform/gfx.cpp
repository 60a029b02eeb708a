// The graphics surface on Cairo image surfaces (RGB24: 0x00RRGGBB in a
// native 32-bit word, the same layout as the window's pixels).
//
// Sections: drawing targets; the drawing pass; colours; images; lines (own
// 1-pixel rasteriser, Cairo for wider pens); polygons; text; copies; reading
// images back.
#include "platform/gfx.h"

#include "core/memoryleak.h"
#include "core/system.h"
#include "draw/draw_view.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_backend.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

int dont_draw = 0;
int draw_wm_paint = 0;
gfx_rect rClient = {0, 0, 0, 0};

namespace {

// --- drawing targets: an image or the window's pixels for the current pass

struct target {
    cairo_surface_t *surface;
    cairo_t *cr;
    uint32_t *pixels;
    int width;
    int height;
    int stride; // in pixels
};

// The window for the current pass (also for the at-once calls outside a pass).
wnd_surface win_surface = {nullptr, 0, 0, 0};
cairo_surface_t *win_cairo = nullptr;
cairo_t *win_cr = nullptr;
int win_open = 0; // 1 while win_surface is taken

// Pen cache: the line pen last made.
int pen_valid = 0;
uint32_t pen_pixel = 0;
int pen_width = 0;

// Polygon buffer (tracked), grows to the largest polygon and never shrinks.
gfx_point *poly_buf = nullptr;
int poly_cap = 0;

cairo_scaled_font_t *font = nullptr;
double font_ascent = 0;
double font_height = 0;

gfx_stats stats = {0, 0, 0};

target img_target(gfx_img *img) {
    auto *s = static_cast<cairo_surface_t *>(img->bitmap);
    cairo_surface_flush(s);
    return target{s, static_cast<cairo_t *>(img->context),
                  reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(s)), img->width, img->height,
                  cairo_image_surface_get_stride(s) / 4};
}

void target_done(const target &t) { cairo_surface_mark_dirty(t.surface); }

// Takes the window's pixels when no pass holds them; returns 1 when this call took them.
int window_take() {
    if (win_open)
        return 0;
    win_open = 1;
    if (!wnd_surface_begin(&win_surface) || !win_surface.pixels) {
        win_surface = wnd_surface{nullptr, 0, 0, 0};
        return 1;
    }
    win_cairo = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(win_surface.pixels),
                                                    CAIRO_FORMAT_RGB24, win_surface.width, win_surface.height,
                                                    win_surface.stride);
    win_cr = cairo_create(win_cairo);
    return 1;
}

void window_give(int present) {
    if (!win_open)
        return;
    if (win_cr) {
        cairo_destroy(win_cr);
        cairo_surface_flush(win_cairo);
        cairo_surface_destroy(win_cairo);
    }
    win_cr = nullptr;
    win_cairo = nullptr;
    win_surface = wnd_surface{nullptr, 0, 0, 0};
    win_open = 0;
    wnd_surface_end(present);
}

// The window as a target; valid only while window_take holds it. Returns 0 when there are no pixels.
int window_target(target *t) {
    if (!win_cr)
        return 0;
    cairo_surface_flush(win_cairo);
    *t = target{win_cairo, win_cr, win_surface.pixels, win_surface.width, win_surface.height, win_surface.stride / 4};
    return 1;
}

uint32_t rgb_of(const gfx_color &c) {
    return static_cast<uint32_t>(c.red >> 8) << 16 | static_cast<uint32_t>(c.green >> 8) << 8 |
           static_cast<uint32_t>(c.blue >> 8);
}

void set_source(cairo_t *cr, const gfx_color &c) {
    cairo_set_source_rgb(cr, (c.red >> 8) / 255.0, (c.green >> 8) / 255.0, (c.blue >> 8) / 255.0);
}

void fill_span(const target &t, int x1, int y1, int x2, int y2, uint32_t rgb) {
    if (x1 < 0)
        x1 = 0;
    if (y1 < 0)
        y1 = 0;
    if (x2 > t.width)
        x2 = t.width;
    if (y2 > t.height)
        y2 = t.height;
    for (int y = y1; y < y2; y++) {
        uint32_t *row = t.pixels + static_cast<long>(y) * t.stride;
        for (int x = x1; x < x2; x++)
            row[x] = rgb;
    }
}

// --- lines

// Clips the segment to the box [lo, hi] on both axes (Liang-Barsky); 0 when nothing is left.
int clip_segment(double *x1, double *y1, double *x2, double *y2, double xlo, double ylo, double xhi, double yhi) {
    double t0 = 0, t1 = 1;
    double dx = *x2 - *x1, dy = *y2 - *y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {*x1 - xlo, xhi - *x1, *y1 - ylo, yhi - *y1};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return 0;
            continue;
        }
        double r = q[i] / p[i];
        if (p[i] < 0) {
            if (r > t1)
                return 0;
            if (r > t0)
                t0 = r;
        } else {
            if (r < t0)
                return 0;
            if (r < t1)
                t1 = r;
        }
    }
    double ox = *x1, oy = *y1;
    *x1 = ox + t0 * dx;
    *y1 = oy + t0 * dy;
    *x2 = ox + t1 * dx;
    *y2 = oy + t1 * dy;
    return 1;
}

// A 1-pixel Bresenham line from (x1, y1) to (x2, y2); the end pixel is painted only when paint_end.
void line_thin(const target &t, int x1, int y1, int x2, int y2, uint32_t rgb, int paint_end) {
    // Far-off end points are clipped first so that the walk stays short; the
    // margin keeps the pixels near the edges where the full line has them.
    const double m = 2;
    if (x1 < -m || y1 < -m || x2 < -m || y2 < -m || x1 > t.width + m || x2 > t.width + m || y1 > t.height + m ||
        y2 > t.height + m) {
        double a = x1, b = y1, c = x2, d = y2;
        if (!clip_segment(&a, &b, &c, &d, -m, -m, t.width + m, t.height + m))
            return;
        int nx2 = static_cast<int>(std::lround(c)), ny2 = static_cast<int>(std::lround(d));
        if (nx2 != x2 || ny2 != y2)
            paint_end = 1;
        x1 = static_cast<int>(std::lround(a));
        y1 = static_cast<int>(std::lround(b));
        x2 = nx2;
        y2 = ny2;
    }
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    int x = x1, y = y1;
    for (;;) {
        bool last = x == x2 && y == y2;
        if (last && !paint_end)
            break;
        if (x >= 0 && y >= 0 && x < t.width && y < t.height)
            t.pixels[static_cast<long>(y) * t.stride + x] = rgb;
        if (last)
            break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void line_wide(const target &t, int x1, int y1, int x2, int y2, const gfx_color &c, int width) {
    double a = x1, b = y1, cc = x2, d = y2;
    // Cairo rasterises in fixed point: keep the coordinates within reach.
    double m = width + 4;
    if (!clip_segment(&a, &b, &cc, &d, -m, -m, t.width + m, t.height + m))
        return;
    // An odd width is centred on the pixel centre, an even one on the pixel edge,
    // so that a horizontal line of width n covers exactly n rows.
    double off = (width & 1) ? 0.5 : 0.0;
    cairo_t *cr = t.cr;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_source(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, a + off, b + off);
    cairo_line_to(cr, cc + off, d + off);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// --- text

void font_load() {
    if (font)
        return;
    cairo_font_face_t *face = nullptr;
    if (file_exist(GFX_FONT_FILE)) {
        FcPattern *pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FILE, reinterpret_cast<const FcChar8 *>(GFX_FONT_FILE));
        FcPatternAddInteger(pat, FC_INDEX, 0);
        face = cairo_ft_font_face_create_for_pattern(pat);
        FcPatternDestroy(pat);
    } else {
        // Without the file the toy face still draws; which glyphs it has depends on the machine.
        d_printf("%s:%d font file %s missing, using the default face", "gfx", __LINE__, GFX_FONT_FILE);
        face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, GFX_FONT_SIZE, GFX_FONT_SIZE);
    cairo_matrix_init_identity(&ctm);
    // Fixed options, so that an image does not depend on the desktop's font settings.
    cairo_font_options_t *opt = cairo_font_options_create();
    cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(opt, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    font = cairo_scaled_font_create(face, &fm, &ctm, opt);
    cairo_font_options_destroy(opt);
    cairo_font_face_destroy(face);
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(font, &fe);
    font_ascent = fe.ascent;
    font_height = fe.ascent + fe.descent;
}

double text_advance(const char *utf8) {
    cairo_text_extents_t te;
    cairo_scaled_font_text_extents(font, utf8, &te);
    return te.x_advance;
}

// Underlines the character at index u of the line drawn from x on the baseline.
void underline(cairo_t *cr, uint16_t *line, int len, int u, int x, double baseline) {
    char utf8[GFX_TEXTLEN * 3 + 1];
    int ulen = line[u] >= 0xd800 && line[u] < 0xdc00 && u + 1 < len ? 2 : 1;
    // Advance up to the character, then its own advance.
    uint16_t save = line[u];
    line[u] = 0;
    wchar2char(utf8, sizeof utf8, line);
    double x0 = text_advance(utf8);
    line[u] = save;
    uint16_t one[3] = {line[u], ulen == 2 ? line[u + 1] : uint16_t(0), 0};
    wchar2char(utf8, sizeof utf8, one);
    double w = text_advance(utf8);
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    int ux = static_cast<int>(std::floor(x + x0));
    int uw = static_cast<int>(std::ceil(w));
    cairo_rectangle(cr, ux, std::floor(baseline) + 1, uw > 0 ? uw : 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Draws the text with the prefix rule: '&' is not drawn and underlines the
// next character, "&&" draws one '&'; a line feed starts the next line.
void text_draw(const target &t, int x, int y, const char *text, const gfx_color &c) {
    if (!text)
        return;
    uint16_t wide[GFX_TEXTLEN];
    int n = char2wchar(wide, GFX_TEXTLEN, text);
    font_load();
    cairo_t *cr = t.cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_scaled_font(cr, font);
    set_source(cr, c);
    uint16_t line[GFX_TEXTLEN];
    char utf8[GFX_TEXTLEN * 3 + 1];
    int row = 0;
    int i = 0;
    while (i <= n) {
        int len = 0;
        int under[GFX_TEXTLEN]; // indexes into line of the underlined units
        int under_cnt = 0;
        while (i < n && wide[i] != '\n') {
            if (wide[i] == '&') {
                i++;
                if (i >= n || wide[i] == '\n')
                    break;
                if (wide[i] != '&')
                    under[under_cnt++] = len;
            }
            line[len++] = wide[i++];
        }
        line[len] = 0;
        double baseline = y + row * font_height + font_ascent;
        if (len > 0) {
            wchar2char(utf8, sizeof utf8, line);
            cairo_move_to(cr, x, baseline);
            cairo_show_text(cr, utf8);
            for (int k = 0; k < under_cnt; k++)
                underline(cr, line, len, under[k], x, baseline);
        }
        // Skip the line feed.
        if (i < n && wide[i] == '\n') {
            i++;
            row++;
            continue;
        }
        break;
    }
    cairo_restore(cr);
    cairo_surface_flush(t.surface);
}

// --- copies

// Clips a block copy to both rectangles; 0 when nothing is left. The first
// four steps are those of the copy rule (right and bottom edges); the left and
// top edges are clipped as well, since the raster has no pixels there.
int clip_copy(int *x, int *y, int *w, int *h, int *sx, int *sy, int sw, int sh, int dw, int dh) {
    if (*sx + *w > sw)
        *w = sw - *sx;
    if (*x + *w > dw)
        *w = dw - *x;
    if (*sy + *h > sh)
        *h = sh - *sy;
    if (*y + *h > dh)
        *h = dh - *y;
    if (*sx < 0) {
        *w += *sx;
        *x -= *sx;
        *sx = 0;
    }
    if (*x < 0) {
        *w += *x;
        *sx -= *x;
        *x = 0;
    }
    if (*sy < 0) {
        *h += *sy;
        *y -= *sy;
        *sy = 0;
    }
    if (*y < 0) {
        *h += *y;
        *sy -= *y;
        *y = 0;
    }
    return *w > 0 && *h > 0;
}

void copy_block(const target &dst, int x, int y, int w, int h, const target &src, int sx, int sy) {
    if (!clip_copy(&x, &y, &w, &h, &sx, &sy, src.width, src.height, dst.width, dst.height))
        return;
    bool same = dst.pixels == src.pixels;
    bool down = same && y > sy;
    for (int r = 0; r < h; r++) {
        int row = down ? h - 1 - r : r;
        uint32_t *d = dst.pixels + static_cast<long>(y + row) * dst.stride + x;
        const uint32_t *s = src.pixels + static_cast<long>(sy + row) * src.stride + sx;
        memmove(d, s, static_cast<size_t>(w) * 4);
    }
    target_done(dst);
}

} // namespace

// --- start and reset

void gfx_reset() {
    if (win_open)
        window_give(0);
    dont_draw = 0;
    draw_wm_paint = 0;
    rClient = gfx_rect{0, 0, 0, 0};
    pen_valid = 0;
    pen_pixel = 0;
    pen_width = 0;
    if (poly_buf)
        ml_free(poly_buf);
    poly_buf = nullptr;
    poly_cap = 0;
    if (font)
        cairo_scaled_font_destroy(font);
    font = nullptr;
    stats.pens_made = 0;
}

// --- the drawing pass

int draw_start() {
    if (dont_draw)
        return 0;
    dont_draw = 1;
    if (draw_wm_paint) {
        wnd_handle w = wnd_main();
        wnd_validate(w);
        wnd_get_client_rect(w, &rClient);
    }
    window_take();
    // Answering a paint also erases the strip below the map area to the
    // window's white background; nothing else ever draws there.
    target t;
    if (draw_wm_paint && window_target(&t)) {
        fill_span(t, 0, t.height - GFX_STATUSBAR_H, t.width, t.height, 0xffffff);
        target_done(t);
    }
    return 1;
}

void draw_stop() {
    window_give(1);
    draw_wm_paint = 0;
    dont_draw = 0;
}

void draw_getsize(int *width, int *height) {
    int w = rClient.right - rClient.left;
    int h = rClient.bottom - rClient.top - GFX_STATUSBAR_H;
    *width = w > 0 ? w : 0;
    *height = h > 0 ? h : 0;
}

// --- colours

int color_alloc(gfx_color *c, uint16_t red, uint16_t green, uint16_t blue) {
    c->red = red;
    c->green = green;
    c->blue = blue;
    c->pixel = static_cast<uint32_t>(blue >> 8) << 16 | static_cast<uint32_t>(green >> 8) << 8 |
               static_cast<uint32_t>(red >> 8);
    c->allocated = 1;
    return 1;
}

// --- images

gfx_img *gfx_img_alloc(int width, int height) {
    if (width < 0 || height < 0 || width > GFX_IMG_MAXSIDE || height > GFX_IMG_MAXSIDE) {
        d_printf("%s:%d image %d x %d refused", "gfx", __LINE__, width, height);
        return nullptr;
    }
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        d_printf("%s:%d image %d x %d: %s", "gfx", __LINE__, width, height,
                 cairo_status_to_string(cairo_surface_status(s)));
        cairo_surface_destroy(s);
        return nullptr;
    }
    auto *img = static_cast<gfx_img *>(ml_malloc(sizeof(gfx_img)));
    if (!img) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    ml_addinfo(img, "gfx_img");
    img->bitmap = s;
    img->context = cairo_create(s);
    img->width = width;
    img->height = height;
    stats.images++;
    return img;
}

void gfx_img_free(gfx_img *img) {
    if (!img)
        return;
    cairo_destroy(static_cast<cairo_t *>(img->context));
    cairo_surface_destroy(static_cast<cairo_surface_t *>(img->bitmap));
    ml_free(img);
    stats.images--;
}

void gfx_img_clear(gfx_img *img, gfx_color c) {
    if (!img)
        return;
    target t = img_target(img);
    fill_span(t, 0, 0, t.width, t.height, rgb_of(c));
    target_done(t);
}

void gfx_img_draw_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {
    if (!img)
        return;
    int width = static_cast<int>(style.width);
    if (width < 1 || !(style.width == style.width))
        width = 1;
    uint32_t rgb = rgb_of(style.fcolor);
    // Consecutive segments of one style share one pen.
    if (!pen_valid || pen_pixel != rgb || pen_width != width) {
        pen_valid = 1;
        pen_pixel = rgb;
        pen_width = width;
        stats.pens_made++;
    }
    target t = img_target(img);
    if (width == 1) {
        line_thin(t, x1, y1, x2, y2, rgb, 0);
        target_done(t);
    } else {
        line_wide(t, x1, y1, x2, y2, style.fcolor, width);
    }
}

void gfx_img_draw_polygon(gfx_img *img, const gfx_point *points, int count, gfx_color fill) {
    if (!img || count <= 0 || !points)
        return;
    if (count > poly_cap) {
        auto *nb = static_cast<gfx_point *>(poly_buf ? ml_realloc(poly_buf, sizeof(gfx_point) * count)
                                                     : ml_malloc(sizeof(gfx_point) * count));
        if (!nb)
            return;
        poly_buf = nb;
        ml_addinfo(poly_buf, "gfxpoly");
        poly_cap = count;
    }
    memcpy(poly_buf, points, sizeof(gfx_point) * count);
    target t = img_target(img);
    cairo_t *cr = t.cr;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    set_source(cr, fill);
    // Cairo works in 24.8 fixed point: far-off points are pulled in to a box
    // that still lies well outside the image, which leaves the visible part unchanged
    // for all but polygons with edges crossing at such distances.
    const double lim = 4.0 * GFX_IMG_MAXSIDE;
    for (int i = 0; i < count; i++) {
        double px = poly_buf[i].x + 0.5, py = poly_buf[i].y + 0.5;
        px = px < -lim ? -lim : (px > lim ? lim : px);
        py = py < -lim ? -lim : (py > lim ? lim : py);
        if (i == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_flush(t.surface);
    uint32_t rgb = rgb_of(fill);
    for (int i = 0; i < count; i++) {
        const gfx_point &a = poly_buf[i];
        const gfx_point &b = poly_buf[(i + 1) % count];
        line_thin(t, a.x, a.y, b.x, b.y, rgb, count == 1);
    }
    target_done(t);
}

void gfx_img_draw_text(gfx_img *img, int x, int y, const char *text, gfx_color c) {
    if (!img)
        return;
    target t = img_target(img);
    text_draw(t, x, y, text, c);
    target_done(t);
}

void gfx_img_draw_img(gfx_img *dst, int x, int y, int width, int height, gfx_img *src, int sx, int sy) {
    if (!dst || !src)
        return;
    target d = img_target(dst);
    target s = img_target(src);
    copy_block(d, x, y, width, height, s, sx, sy);
}

// --- the window

void gfx_draw_img(int x, int y, int width, int height, gfx_img *src, int sx, int sy) {
    if (!src || !win_open)
        return;
    target w;
    if (!window_target(&w))
        return;
    // The window counts as large as the map area of the current frame.
    target clipped = w;
    if (clipped.width > draw_screensize.w)
        clipped.width = draw_screensize.w;
    if (clipped.height > draw_screensize.h)
        clipped.height = draw_screensize.h;
    if (clipped.width < 0)
        clipped.width = 0;
    if (clipped.height < 0)
        clipped.height = 0;
    target s = img_target(src);
    copy_block(clipped, x, y, width, height, s, sx, sy);
}

void gfx_draw_text(const char *text, int x, int y, gfx_color c) {
    int took = window_take();
    target w;
    if (window_target(&w)) {
        text_draw(w, x, y, text, c);
        target_done(w);
    }
    if (took)
        window_give(1);
}

void gfx_draw_rect(int x1, int y1, int x2, int y2, gfx_color c) {
    int took = window_take();
    target w;
    if (window_target(&w)) {
        if (x2 < x1)
            std::swap(x1, x2);
        if (y2 < y1)
            std::swap(y1, y2);
        fill_span(w, x1, y1, x2, y2, rgb_of(c));
        target_done(w);
    }
    if (took)
        window_give(1);
}

// --- reading images back

uint32_t gfx_img_getpixel(const gfx_img *img, int x, int y) {
    if (!img || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return 0;
    auto *s = static_cast<cairo_surface_t *>(img->bitmap);
    cairo_surface_flush(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const uint32_t *row = reinterpret_cast<const uint32_t *>(data + static_cast<long>(y) * cairo_image_surface_get_stride(s));
    return row[x] & 0xffffff;
}

int gfx_img_write_png(const gfx_img *img, const char *path) {
    if (!img || !path || !*path)
        return -1;
    std::string tmp = std::string(path) + ".tmp";
    auto *s = static_cast<cairo_surface_t *>(img->bitmap);
    cairo_surface_flush(s);
    cairo_status_t st = cairo_surface_write_to_png(s, tmp.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        d_printf("%s:%d png %s: %s", "gfx", __LINE__, path, cairo_status_to_string(st));
        remove(tmp.c_str());
        return -1;
    }
    if (rename(tmp.c_str(), path) != 0) {
        remove(tmp.c_str());
        return -1;
    }
    return 0;
}

int wnd_write_png(const char *path) {
    if (!path || !*path)
        return -1;
    int took = window_take();
    int rc = -1;
    if (win_cairo) {
        std::string tmp = std::string(path) + ".tmp";
        cairo_surface_flush(win_cairo);
        if (cairo_surface_write_to_png(win_cairo, tmp.c_str()) == CAIRO_STATUS_SUCCESS &&
            rename(tmp.c_str(), path) == 0)
            rc = 0;
        else
            remove(tmp.c_str());
    }
    if (took)
        window_give(0);
    return rc;
}

void gfx_get_stats(gfx_stats *out) {
    *out = stats;
    out->polygon_cap = poly_cap;
}
