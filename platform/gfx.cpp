// The graphics surface on Cairo image surfaces (RGB24: 0x00RRGGBB in a
// native 32-bit word, the same layout as the window's pixels).
//
// Sections: drawing targets; the drawing pass; colours; images; lines (own
// rasteriser for thin and wide pens); polygons; text; copies; reading
// images back.
#include "platform/gfx.h"

#include "core/system.h"
#include "core/tracked_alloc.h"
#include "platform/gfx_internal.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_backend.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int dont_draw = 0;
int draw_wm_paint = 0;
draw_size draw_screensize = {0, 0};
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

// The window's map area as an image (gfx_window_img): a Cairo surface over
// the window's own pixels, made again when they move or change size.
gfx_img win_img = {nullptr, nullptr, 0, 0};
uint32_t *win_img_pixels = nullptr;
int win_img_stride = 0;

void img_target_forget(const gfx_img *img);

void win_img_drop() {
    img_target_forget(&win_img);
    if (win_img.context)
        cairo_destroy(static_cast<cairo_t *>(win_img.context));
    if (win_img.bitmap)
        cairo_surface_destroy(static_cast<cairo_surface_t *>(win_img.bitmap));
    win_img = gfx_img{nullptr, nullptr, 0, 0};
    win_img_pixels = nullptr;
    win_img_stride = 0;
}

// Pen cache: the line pen last made.
int pen_valid = 0;
uint32_t pen_pixel = 0;
int pen_width = 0;

// One edge of a polygon being filled: the rows top <= y < bottom, where it
// crosses row y at x0 + (y - y0) * slope.
struct poly_edge {
    double x0;
    double slope;
    double y0;
    int top;
    int bottom;
};

// Polygon buffer (tracked), room for poly_cap points; grows to the largest
// polygon and never shrinks. It holds, one after the other, the edges, the
// crossings of one row and the active edge list (in this order, which keeps
// each part aligned).
void *poly_buf = nullptr;
int poly_cap = 0;
constexpr size_t POLY_SLOT = sizeof(poly_edge) + sizeof(int) + sizeof(double); // bytes per point

cairo_scaled_font_t *font = nullptr;
double font_ascent = 0;
double font_height = 0;

gfx_stats stats = {0, 0, 0};

// The pixels of an image. Cairo only ever draws text into the images and
// reads them for PNG files; each text is flushed when drawn (text_draw), and
// the pixels are marked changed before Cairo draws or reads (text_draw,
// gfx_img_write_png). The own raster's many small primitives therefore need
// neither call of their own, which cost more than a short line.
//
// The target of the image drawn on last is kept: a map image takes tens of
// thousands of lines, each of which would ask Cairo for the same pixels and
// stride again. The surface's pixels stay where they are for its life, so
// the entry holds until the image is freed (img_target_forget).
gfx_img *last_img = nullptr;
void *last_bitmap = nullptr;
target last_target;

void img_target_forget(const gfx_img *img) {
    if (img == last_img) {
        last_img = nullptr;
        last_bitmap = nullptr;
    }
}

target img_target_make(gfx_img *img) {
    auto *s = static_cast<cairo_surface_t *>(img->bitmap);
    last_target = target{s,
                         static_cast<cairo_t *>(img->context),
                         reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(s)),
                         img->width,
                         img->height,
                         cairo_image_surface_get_stride(s) / 4};
    last_img = img;
    last_bitmap = img->bitmap;
    return last_target;
}

inline target img_target(gfx_img *img) {
    if (img == last_img && img->bitmap == last_bitmap && img->width == last_target.width &&
        img->height == last_target.height)
        return last_target;
    return img_target_make(img);
}

void target_done(const target &) {}

// Takes the window's pixels when no pass holds them; returns 1 when this call took them.
int window_take() {
    if (win_open)
        return 0;
    win_open = 1;
    if (!wnd_surface_begin(&win_surface) || !win_surface.pixels) {
        win_surface = wnd_surface{nullptr, 0, 0, 0};
        return 1;
    }
    win_cairo =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(win_surface.pixels), CAIRO_FORMAT_RGB24,
                                            win_surface.width, win_surface.height, win_surface.stride);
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

// Sets n pixels from p on to rgb (nothing when n <= 0), four at a time:
// spans of wide lines, polygons and clears are most of what a map image
// costs, and the plain loop stores one pixel per step. Short spans, the
// common ones, take a fixed number of stores that overlap in the middle
// instead of a loop; long ones end with the last 16 pixels stored from the
// end, over the loop's last step where n is not a multiple of 16.
typedef uint32_t pixel4 __attribute__((vector_size(16)));
inline void fill_row(uint32_t *p, long n, uint32_t rgb) {
    if (n < 4) {
        if (n >= 2) {
            const uint64_t two = static_cast<uint64_t>(rgb) << 32 | rgb;
            memcpy(p, &two, sizeof two);
            memcpy(p + n - 2, &two, sizeof two);
        } else if (n == 1) {
            *p = rgb;
        }
        return;
    }
    const pixel4 v = {rgb, rgb, rgb, rgb};
    uint32_t *end = p + n;
    if (n <= 8) {
        memcpy(p, &v, sizeof v);
        memcpy(end - 4, &v, sizeof v);
        return;
    }
    if (n <= 16) {
        memcpy(p, &v, sizeof v);
        memcpy(p + 4, &v, sizeof v);
        memcpy(end - 8, &v, sizeof v);
        memcpy(end - 4, &v, sizeof v);
        return;
    }
    for (; p + 16 < end; p += 16) {
        memcpy(p, &v, sizeof v);
        memcpy(p + 4, &v, sizeof v);
        memcpy(p + 8, &v, sizeof v);
        memcpy(p + 12, &v, sizeof v);
    }
    memcpy(end - 16, &v, sizeof v);
    memcpy(end - 12, &v, sizeof v);
    memcpy(end - 8, &v, sizeof v);
    memcpy(end - 4, &v, sizeof v);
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
        fill_row(t.pixels + static_cast<long>(y) * t.stride + x1, x2 - x1, rgb);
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

// The Bresenham walk of line_thin for a line whose ends both lie on the
// image (so does every pixel between them). The walk takes max(dx, -dy)
// steps, each painting the pixel it leaves; the end pixel is painted only
// when paint_end.
inline void line_thin_on(const target &t, int x1, int y1, int x2, int y2, uint32_t rgb, int paint_end) {
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    // The walk keeps dy <= 2 err when dx >= -dy, and 2 err <= dx when
    // -dy >= dx: the major axis steps every time, only the other one is
    // tested.
    uint32_t *p = t.pixels + static_cast<long>(y1) * t.stride + x1;
    const long step_y = sy * static_cast<long>(t.stride);
    if (dx >= -dy) {
        for (int n = dx; n > 0; n--) {
            *p = rgb;
            int e2 = 2 * err;
            err += dy;
            p += sx;
            if (e2 <= dx) {
                err += dx;
                p += step_y;
            }
        }
    } else {
        for (int n = -dy; n > 0; n--) {
            *p = rgb;
            int e2 = 2 * err;
            err += dx;
            p += step_y;
            if (e2 >= dy) {
                err += dy;
                p += sx;
            }
        }
    }
    if (paint_end)
        *p = rgb;
}

// A 1-pixel Bresenham line from (x1, y1) to (x2, y2); the end pixel is painted only when paint_end.
void line_thin(const target &t, int x1, int y1, int x2, int y2, uint32_t rgb, int paint_end) {
    // Far-off end points are clipped first so that the walk stays short; the
    // margin keeps the pixels near the edges where the full line has them.
    // (Whole pixels: the tests on the ends are exact in ints.)
    const int m = 2;
    const int xhi = t.width + m, yhi = t.height + m;
    // Both ends beyond one side of the box: the clip would drop the segment.
    if ((x1 < -m && x2 < -m) || (y1 < -m && y2 < -m) || (x1 > xhi && x2 > xhi) || (y1 > yhi && y2 > yhi))
        return;
    if (x1 < -m || y1 < -m || x2 < -m || y2 < -m || x1 > xhi || x2 > xhi || y1 > yhi || y2 > yhi) {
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
    // Both ends on the image: so is every pixel between them.
    if (x1 >= 0 && x2 >= 0 && y1 >= 0 && y2 >= 0 && x1 < t.width && x2 < t.width && y1 < t.height && y2 < t.height) {
        line_thin_on(t, x1, y1, x2, y2, rgb, paint_end);
        return;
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

// The round end of a pen: in row k (relative to the end point's row) it
// covers the columns lo..hi relative to the end point's column; lo > hi when
// it misses the row. In doubled units, with e = 1 for an even width (centred
// on the pixel corner) and 0 for an odd one: a pixel is covered when
// (2 dx + e)^2 + (2 k + e)^2 <= width^2.
void cap_row(int width, int k, int *lo, int *hi) {
    const long e = 1 - (width & 1);
    const long v = 2L * k + e;
    const long q = static_cast<long>(width) * width - v * v;
    *lo = 1;
    *hi = 0;
    if (q < 0)
        return;
    long m = static_cast<long>(std::sqrt(static_cast<double>(q)));
    while (m * m > q)
        m--;
    while ((m + 1) * (m + 1) <= q)
        m++;
    // |2 dx + e| <= m
    if (e == 0) {
        *hi = static_cast<int>(m / 2);
        *lo = -*hi;
    } else if (m >= 1) {
        *hi = static_cast<int>((m - 1) / 2);
        *lo = -*hi - 1;
    }
}

// The ends of the pens up to CAP_TABLE_MAX wide, row by row, each made once
// when a pen of its width is first drawn. Row k of a width lies at index
// k + width / 2 + 1; the first and the last row of each (k = -K and k = K,
// K = width / 2 + 1) lie beyond the disc and are empty, so a row index
// clamped into the table finds the empty span for every row off the end.
// An empty span is lo = CAP_NONE_LO, hi = CAP_NONE_HI, which leave the
// minimum and maximum of a row unchanged.
constexpr int CAP_TABLE_MAX = 64;
constexpr int CAP_TABLE_ROWS = CAP_TABLE_MAX + 3; // rows -K..K
constexpr int CAP_NONE_LO = 1 << 29;
constexpr int CAP_NONE_HI = -(1 << 29);
struct cap_rows {
    int lo[CAP_TABLE_ROWS];
    int hi[CAP_TABLE_ROWS];
};
cap_rows cap_tables[CAP_TABLE_MAX + 1];
bool cap_made[CAP_TABLE_MAX + 1];
// The end of a pen whose end is not drawn (or one too wide for a table): empty in every row.
const cap_rows cap_empty = [] {
    cap_rows e;
    for (int i = 0; i < CAP_TABLE_ROWS; i++) {
        e.lo[i] = CAP_NONE_LO;
        e.hi[i] = CAP_NONE_HI;
    }
    return e;
}();

const cap_rows &cap_table_make(int width) {
    cap_rows &t = cap_tables[width];
    const int k0 = width / 2 + 1;
    for (int k = -k0; k <= k0; k++) {
        int lo, hi;
        cap_row(width, k, &lo, &hi);
        t.lo[k + k0] = lo <= hi ? lo : CAP_NONE_LO;
        t.hi[k + k0] = lo <= hi ? hi : CAP_NONE_HI;
    }
    cap_made[width] = true;
    return t;
}

// The table of a width, made on first use; the empty one for widths too large.
inline const cap_rows &cap_table(int width) {
    if (width < 0 || width > CAP_TABLE_MAX)
        return cap_empty;
    return cap_made[width] ? cap_tables[width] : cap_table_make(width);
}

// The covered columns lo..hi of row k of a pen's end, for pens too wide for a table.
inline void cap_span(int width, int k, int *lo, int *hi) {
    const int k0 = width / 2 + 1;
    if (k < -k0 || k > k0) {
        *lo = 1;
        *hi = 0;
    } else {
        cap_row(width, k, lo, hi);
    }
}

// Whole pixels from a coordinate that was clamped to a few pixels around the image.
inline int ceil_small(double v) {
    int i = static_cast<int>(v);
    return i + (i < v);
}
inline int floor_small(double v) {
    int i = static_cast<int>(v);
    return i - (i > v);
}

// How the band of a wide segment bounds a row: not at all (a lone disc has
// none), by the bounds along the segment and across it (the far bound along
// it to the right of the near one, or to the left: BAND_BACK), by the bounds
// along it and the row's distance (a horizontal segment, again either way),
// or by the bounds across it and the band's rows (a vertical one).
enum band_kind { BAND_NONE, BAND_FWD, BAND_BACK, BAND_FLAT_FWD, BAND_FLAT_BACK, BAND_UPRIGHT };

// The rows ya..yb of a wide segment with a band and tabled ends: the same
// spans as the general loop of line_wide, with the tests that stay the same
// for the whole run of rows taken out of the loop. CA, CB: the rows lie
// within the table of end a (b), whose index then needs no clamp; outside it
// the end adds nothing to a row.
struct wide_seg {
    int x1, y1, x2, y2;
    const cap_rows *ta, *tb;
    int k0;
    double ax, ay, along_k, along_w, across_k, across_w, band_top, band_bottom, r;
};
template <band_kind B, bool CA, bool CB>
void wide_rows(const target &t, const wide_seg &g, int ya, int yb, uint32_t rgb) {
    constexpr bool ALONG = B == BAND_FWD || B == BAND_BACK || B == BAND_FLAT_FWD || B == BAND_FLAT_BACK;
    constexpr bool ACROSS = B == BAND_FWD || B == BAND_BACK || B == BAND_UPRIGHT;
    constexpr bool BACK = B == BAND_BACK || B == BAND_FLAT_BACK;
    // Everything the loop reads, held in locals.
    const int width = t.width, x1 = g.x1, x2 = g.x2;
    const long stride = t.stride;
    const double ax = g.ax, ay = g.ay, along_k = g.along_k, along_w = g.along_w, across_k = g.across_k,
                 across_w = g.across_w, band_top = g.band_top, band_bottom = g.band_bottom, r = g.r;
    const double xmin = -1, xmax = width + 1.0;
    uint32_t *row = t.pixels + ya * stride;
    // The table rows of the first row (used only within the tables' reach).
    const int ka = CA ? ya - g.y1 + g.k0 : 0, kb = CB ? ya - g.y2 + g.k0 : 0;
    const int *alo = g.ta->lo + ka, *ahi = g.ta->hi + ka;
    const int *blo_t = g.tb->lo + kb, *bhi_t = g.tb->hi + kb;
    // The row's centre, stepped by whole pixels (exact in a double).
    double yc = ya + 0.5;
    for (int n = yb - ya + 1; n > 0; n--, row += stride, yc += 1.0) {
        // Without an end the row starts empty; the bounds need no limit of
        // their own, as the clamp below leaves an empty span empty.
        int lo = CAP_NONE_LO, hi = CAP_NONE_HI;
        if constexpr (CA) {
            lo = x1 + *alo++;
            hi = x1 + *ahi++;
        }
        if constexpr (CB) {
            lo = std::min(lo, x2 + *blo_t++);
            hi = std::max(hi, x2 + *bhi_t++);
        }
        if constexpr (B != BAND_NONE) {
            const double ea = yc - ay;
            double blo = xmin, bhi = xmax;
            bool in = true;
            if constexpr (ALONG) {
                double e0 = ax + ea * along_k, e1 = e0 + along_w;
                blo = std::max(blo, BACK ? e1 : e0);
                bhi = std::min(bhi, BACK ? e0 : e1);
            } else {
                in = yc >= band_top && yc <= band_bottom;
            }
            if constexpr (ACROSS) {
                double c = ax + ea * across_k;
                blo = std::max(blo, c - across_w);
                bhi = std::min(bhi, c + across_w);
            } else {
                in = in && std::fabs(ea) <= r;
            }
            if (in && blo <= bhi) {
                lo = std::min(lo, ceil_small(blo - 0.5));
                hi = std::max(hi, floor_small(bhi - 0.5));
            }
        }
        if (lo < 0)
            lo = 0;
        if (hi > width - 1)
            hi = width - 1;
        fill_row(row + lo, static_cast<long>(hi) - lo + 1, rgb);
    }
}

template <band_kind B>
void wide_rows_ends(const target &t, const wide_seg &g, int ya, int yb, bool ca, bool cb, uint32_t rgb) {
    if (ca && cb)
        wide_rows<B, true, true>(t, g, ya, yb, rgb);
    else if (ca)
        wide_rows<B, true, false>(t, g, ya, yb, rgb);
    else if (cb)
        wide_rows<B, false, true>(t, g, ya, yb, rgb);
    else
        wide_rows<B, false, false>(t, g, ya, yb, rgb);
}

// The rows y0..yn of a wide segment of band kind B, cut into runs by where
// each end's table reaches: an end adds to the rows within k0 of its own row
// only.
template <band_kind B> void wide_runs(const target &t, const wide_seg &g, int y0, int yn, uint32_t rgb) {
    const bool has_a = g.ta != &cap_empty, has_b = g.tb != &cap_empty;
    // The rows of each end's table, as a half-open range (empty when the end is not drawn).
    const int a0 = has_a ? g.y1 - g.k0 : 0, a1 = has_a ? g.y1 + g.k0 + 1 : 0;
    const int b0 = has_b ? g.y2 - g.k0 : 0, b1 = has_b ? g.y2 + g.k0 + 1 : 0;
    // The four ends of the tables' ranges in order (a sorting network).
    int cut[4] = {a0, a1, b0, b1};
    auto order = [&cut](int i, int j) {
        int lo = std::min(cut[i], cut[j]), hi = std::max(cut[i], cut[j]);
        cut[i] = lo;
        cut[j] = hi;
    };
    order(0, 1);
    order(2, 3);
    order(0, 2);
    order(1, 3);
    order(1, 2);
    int from = y0;
    for (int i = 0; i <= 4; i++) {
        int to = i < 4 ? std::clamp(cut[i], y0, yn + 1) : yn + 1;
        if (to <= from)
            continue;
        const bool ca = from >= a0 && from < a1, cb = from >= b0 && from < b1;
        wide_rows_ends<B>(t, g, from, to - 1, ca, cb, rgb);
        from = to;
    }
}

// A solid round pen `width` pixels wide: every pixel whose centre lies within
// width / 2 of the segment, the ends included (round caps). The shape is the
// union of the two end discs and the band between them; it is convex, so each
// row is one span, the hull of the three sets' spans. An odd width is centred
// on the pixel centre, an even one on the pixel corner, so that a horizontal
// line of width n covers exactly n rows.
void line_wide(const target &t, int x1, int y1, int x2, int y2, uint32_t rgb, int width) {
    const double r = width / 2.0;
    if (x1 == x2 && y1 == y2 && width <= CAP_TABLE_MAX) {
        // Both ends on one point (a node on its own way point): the pen's
        // disc, row by row from its table (its rows -k0 and k0 are empty).
        // Its rows and columns lie within k0 of the point, so a point
        // farther off the image paints nothing.
        const int k0 = width / 2 + 1;
        if (x1 < -k0 || y1 < -k0 || x1 > t.width + k0 || y1 > t.height + k0)
            return;
        const wide_seg g = {x1, y1, x2, y2, &cap_table(width), &cap_empty, k0, 0, 0, 0, 0, 0, 0, 0, 0, r};
        const int ya = std::max(0, y1 - k0 + 1), yb = std::min(t.height - 1, y1 + k0 - 1);
        if (ya <= yb)
            wide_rows<BAND_NONE, true, false>(t, g, ya, yb, rgb);
        return;
    }
    // In this frame pixel (px, py) has its centre at (px + 0.5, py + 0.5).
    const double off = (width & 1) ? 0.5 : 0.0;
    double ax = x1 + off, ay = y1 + off, bx = x2 + off, by = y2 + off;
    // Only the part of the segment within r of the image can reach a pixel of
    // it: clipping first keeps far-off lines short and their sums exact enough.
    // An end that the clip moved lies that far outside, and so does its disc.
    const double m = r + 2;
    const double bw = t.width + m, bh = t.height + m;
    // Both ends beyond one side of the box: the clip would drop the segment.
    if ((ax < -m && bx < -m) || (ay < -m && by < -m) || (ax > bw && bx > bw) || (ay > bh && by > bh))
        return;
    bool inside = ax >= -m && bx >= -m && ay >= -m && by >= -m && ax <= bw && bx <= bw && ay <= bh && by <= bh;
    if (!inside && !clip_segment(&ax, &ay, &bx, &by, -m, -m, bw, bh))
        return;
    const bool cap_a = ax == x1 + off && ay == y1 + off, cap_b = bx == x2 + off && by == y2 + off;
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    // The band is 0 <= (p - a).d <= |d|^2 and |d x (p - a)| <= r |d|. On the
    // row through y each pair of bounds is an x interval whose ends move
    // linearly with y; an axis-parallel segment makes one pair a test of the
    // row alone.
    const bool band = len2 > 0;
    const bool along_flat = dx == 0, across_flat = dy == 0;
    const double along_k = along_flat ? 0 : -dy / dx, along_w = along_flat ? 0 : len2 / dx;
    const double across_k = across_flat ? 0 : dx / dy;
    const double across_w = across_flat ? 0 : std::fabs(r * std::sqrt(len2) / dy);
    const double band_top = std::min(ay, by), band_bottom = std::max(ay, by);
    const double xmin = -1, xmax = t.width + 1.0;
    // The clip keeps both ends within m of the image, so the rows fit an int.
    int top = floor_small(std::min(ay, by) - r - 0.5), bottom = ceil_small(std::max(ay, by) + r - 0.5);
    int y0 = top < 0 ? 0 : top;
    int yn = bottom > t.height - 1 ? t.height - 1 : bottom;
    // The ends' rows from their tables, without a test per row (see cap_table).
    const bool tabled = width <= CAP_TABLE_MAX;
    const cap_rows &tw = cap_table(tabled ? width : -1);
    const cap_rows &ta = cap_a ? tw : cap_empty;
    const cap_rows &tb = cap_b ? tw : cap_empty;
    const int k0 = width / 2 + 1, kmax = 2 * k0;
    // (A tabled pen without a band is the disc above.)
    if (tabled && band) {
        const wide_seg g = {x1, y1,      x2,      y2,       &ta,      &tb,      k0,          ax,
                            ay, along_k, along_w, across_k, across_w, band_top, band_bottom, r};
        if (!along_flat && !across_flat)
            (along_w < 0 ? wide_runs<BAND_BACK> : wide_runs<BAND_FWD>)(t, g, y0, yn, rgb);
        else if (along_flat)
            wide_runs<BAND_UPRIGHT>(t, g, y0, yn, rgb);
        else
            (along_w < 0 ? wide_runs<BAND_FLAT_BACK> : wide_runs<BAND_FLAT_FWD>)(t, g, y0, yn, rgb);
        return;
    }
    for (int py = y0; py <= yn; py++) {
        int lo = t.width, hi = -1;
        if (tabled) {
            int ia = std::clamp(py - y1 + k0, 0, kmax), ib = std::clamp(py - y2 + k0, 0, kmax);
            int la = x1 + ta.lo[ia], lb = x2 + tb.lo[ib];
            int ha = x1 + ta.hi[ia], hb = x2 + tb.hi[ib];
            lo = std::min(lo, std::min(la, lb));
            hi = std::max(hi, std::max(ha, hb));
        } else {
            if (cap_a) {
                int l, h;
                cap_span(width, py - y1, &l, &h);
                if (l <= h) {
                    lo = x1 + l;
                    hi = x1 + h;
                }
            }
            if (cap_b) {
                int l, h;
                cap_span(width, py - y2, &l, &h);
                if (l <= h) {
                    lo = std::min(lo, x2 + l);
                    hi = std::max(hi, x2 + h);
                }
            }
        }
        if (band) {
            const double yc = py + 0.5, ea = yc - ay;
            double blo = xmin, bhi = xmax;
            bool in = true;
            if (along_flat) {
                in = yc >= band_top && yc <= band_bottom;
            } else {
                double e0 = ax + ea * along_k, e1 = e0 + along_w;
                blo = std::max(blo, std::min(e0, e1));
                bhi = std::min(bhi, std::max(e0, e1));
            }
            if (across_flat) {
                in = in && std::fabs(ea) <= r;
            } else {
                double c = ax + ea * across_k;
                blo = std::max(blo, c - across_w);
                bhi = std::min(bhi, c + across_w);
            }
            if (in && blo <= bhi) {
                lo = std::min(lo, ceil_small(blo - 0.5));
                hi = std::max(hi, floor_small(bhi - 0.5));
            }
        }
        if (lo < 0)
            lo = 0;
        if (hi > t.width - 1)
            hi = t.width - 1;
        fill_row(t.pixels + static_cast<long>(py) * t.stride + lo, hi - lo + 1, rgb);
    }
}

// --- polygons

// Fills the pixels of the row from the crossing l up to the crossing r, the
// left one included: from ceil(l) to ceil(r) - 1, within the image.
inline void fill_between(const target &t, uint32_t *row, double cl, double cr, uint32_t rgb) {
    // The crossings lie between the ints of their edge's ends, so the
    // ceiling can be taken through a 64-bit integer (the library's ceil is
    // a call on the baseline instruction set).
    long long l = static_cast<long long>(cl), r = static_cast<long long>(cr);
    l += l < cl;
    r += r < cr;
    if (r <= 0 || l >= t.width)
        return;
    int x0 = l < 0 ? 0 : static_cast<int>(l);
    int x1 = r > t.width ? t.width : static_cast<int>(r);
    fill_row(row + x0, x1 - x0, rgb);
}

// Fills the polygon by the even-odd rule, sampling each pixel at the point
// that the vertices' own pixels are sampled at: pixel (px, py) is inside when
// the point (px, py) lies inside the polygon of the integer vertices. Each row
// fills from a crossing up to the next one, the left one included. Pixels on
// the edges themselves are left to the outline, which covers them all. The
// work buffers hold count entries each.
void fill_polygon(const target &t, const gfx_point *pts, int count, uint32_t rgb, poly_edge *edges, int *active,
                  double *cross) {
    int n = 0;
    long ymin = t.height, ymax = -1;
    for (int i = 0; i < count; i++) {
        const gfx_point &a = pts[i];
        const gfx_point &b = pts[(i + 1) % count];
        if (a.y == b.y)
            continue;
        long top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        if (bottom <= 0 || top >= t.height)
            continue;
        double slope = (static_cast<double>(b.x) - a.x) / (static_cast<double>(b.y) - a.y);
        edges[n++] =
            poly_edge{static_cast<double>(a.x), slope, static_cast<double>(a.y), static_cast<int>(std::max(top, 0L)),
                      static_cast<int>(std::min(bottom, static_cast<long>(t.height)))};
        ymin = std::min(ymin, std::max(top, 0L));
        ymax = std::max(ymax, std::min(bottom, static_cast<long>(t.height)));
    }
    if (n < 2)
        return;
    std::sort(edges, edges + n, [](const poly_edge &a, const poly_edge &b) { return a.top < b.top; });
    int next = 0, act = 0;
    // The active edges change only where an edge starts or ends: between
    // two such rows the same edges cross every row.
    for (int y = static_cast<int>(ymin); y < ymax;) {
        while (next < n && edges[next].top <= y)
            active[act++] = next++;
        int k = 0;
        for (int j = 0; j < act; j++)
            if (edges[active[j]].bottom > y)
                active[k++] = active[j];
        act = k;
        int stop = static_cast<int>(ymax);
        if (next < n)
            stop = std::min(stop, edges[next].top);
        for (int j = 0; j < act; j++)
            stop = std::min(stop, edges[active[j]].bottom);
        uint32_t *row = t.pixels + static_cast<long>(y) * t.stride;
        if (act == 2) {
            // The common rows of a simple shape: two crossings, in order.
            const poly_edge &e0 = edges[active[0]], &e1 = edges[active[1]];
            for (; y < stop; y++, row += t.stride) {
                double a = e0.x0 + (y - e0.y0) * e0.slope, b = e1.x0 + (y - e1.y0) * e1.slope;
                fill_between(t, row, a > b ? b : a, a > b ? a : b, rgb);
            }
            continue;
        }
        for (; y < stop; y++, row += t.stride) {
            for (int j = 0; j < act; j++) {
                const poly_edge &e = edges[active[j]];
                double x = e.x0 + (y - e.y0) * e.slope;
                // Insertion sort: the order changes little from row to row.
                int m = j;
                while (m > 0 && cross[m - 1] > x) {
                    cross[m] = cross[m - 1];
                    m--;
                }
                cross[m] = x;
            }
            for (int j = 0; j + 1 < act; j += 2)
                fill_between(t, row, cross[j], cross[j + 1], rgb);
        }
    }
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
    cairo_surface_mark_dirty(t.surface);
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
    win_img_drop();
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
    gfx_glyphs_reset();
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

void (*gfx_window_overlay)() = nullptr;

void draw_stop() {
    if (gfx_window_overlay && win_open)
        gfx_window_overlay();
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
    if (!img || img == &win_img)
        return;
    img_target_forget(img);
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
    // Truncated to a whole number; NaN and anything below 1 is the thinnest
    // pen, and a pen far wider than any image stops at a size an int holds.
    float fw = style.width >= 1.0f ? style.width : 1.0f;
    int width = fw < 1e6f ? static_cast<int>(fw) : 1000000;
    uint32_t rgb = rgb_of(style.fcolor);
    // Consecutive segments of one style share one pen.
    if (!pen_valid || pen_pixel != rgb || pen_width != width) {
        pen_valid = 1;
        pen_pixel = rgb;
        pen_width = width;
        stats.pens_made++;
    }
    target t = img_target(img);
    if (width == 1)
        line_thin(t, x1, y1, x2, y2, rgb, 0);
    else
        line_wide(t, x1, y1, x2, y2, rgb, width);
    target_done(t);
}

void gfx_img_draw_polygon(gfx_img *img, const gfx_point *points, int count, gfx_color fill) {
    if (!img || count <= 0 || !points)
        return;
    if (!ml_grow_block(&poly_buf, &poly_cap, count, 0, POLY_SLOT, "gfxpoly"))
        return;
    auto *edges = static_cast<poly_edge *>(poly_buf);
    auto *cross = reinterpret_cast<double *>(edges + poly_cap);
    auto *active = reinterpret_cast<int *>(cross + poly_cap);
    target t = img_target(img);
    uint32_t rgb = rgb_of(fill);
    fill_polygon(t, points, count, rgb, edges, active, cross);
    // The outline: when every vertex lies on the image, each edge takes
    // line_thin's own walk for such lines without its tests.
    bool on = true;
    for (int i = 0; i < count && on; i++)
        on = points[i].x >= 0 && points[i].y >= 0 && points[i].x < t.width && points[i].y < t.height;
    for (int i = 0; i < count; i++) {
        const gfx_point &a = points[i];
        const gfx_point &b = points[i + 1 < count ? i + 1 : 0];
        if (on)
            line_thin_on(t, a.x, a.y, b.x, b.y, rgb, count == 1);
        else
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

void gfx_text_extent(const char *text, int *width, int *height) {
    *width = 0;
    *height = 0;
    if (!text)
        return;
    font_load();
    // A short line (the common label) is measured from the cached layouts.
    double adv = 0;
    if (!strchr(text, '\n') && gfx_text_advance_cached(text, &adv)) {
        *width = static_cast<int>(std::ceil(adv));
        *height = static_cast<int>(std::ceil(font_height));
        return;
    }
    uint16_t wide[GFX_TEXTLEN];
    int n = char2wchar(wide, GFX_TEXTLEN, text);
    uint16_t line[GFX_TEXTLEN];
    char utf8[GFX_TEXTLEN * 3 + 1];
    double widest = 0;
    int rows = 0;
    for (int i = 0; i <= n; i++) {
        int len = 0;
        while (i < n && wide[i] != '\n')
            line[len++] = wide[i++];
        line[len] = 0;
        wchar2char(utf8, sizeof utf8, line);
        widest = std::max(widest, text_advance(utf8));
        rows++;
    }
    *width = static_cast<int>(std::ceil(widest));
    *height = static_cast<int>(std::ceil(rows * font_height));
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

void gfx_draw_show() {
    if (!win_open)
        return;
    // Hand the pixels back for one presentation and take them again; the
    // backend may give other pixels (a window that changed size meanwhile).
    window_give(1);
    window_take();
}

gfx_img *gfx_window_img(int width, int height) {
    if (!win_open || !win_surface.pixels || width <= 0 || height <= 0)
        return nullptr;
    int w = std::min(width, win_surface.width), h = std::min(height, win_surface.height);
    if (w <= 0 || h <= 0)
        return nullptr;
    if (win_img.bitmap && (win_img_pixels != win_surface.pixels || win_img_stride != win_surface.stride ||
                           win_img.width != w || win_img.height != h))
        win_img_drop();
    if (!win_img.bitmap) {
        cairo_surface_t *cs = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(win_surface.pixels),
                                                                  CAIRO_FORMAT_RGB24, w, h, win_surface.stride);
        if (cairo_surface_status(cs) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(cs);
            return nullptr;
        }
        win_img = gfx_img{cs, cairo_create(cs), w, h};
        win_img_pixels = win_surface.pixels;
        win_img_stride = win_surface.stride;
    }
    return &win_img;
}

int gfx_is_window_img(const gfx_img *img) {
    return img && img == &win_img;
}

void gfx_window_lost() {
    if (win_open)
        window_give(0);
    win_img_drop();
}

// --- for the glyph cache

cairo_scaled_font_t *gfx_font(double *ascent) {
    font_load();
    if (ascent)
        *ascent = font_ascent;
    return font;
}

uint32_t *gfx_img_pixels(gfx_img *img, int *stride) {
    target t = img_target(img);
    *stride = t.stride;
    return t.pixels;
}

// --- reading images back

uint32_t gfx_img_getpixel(const gfx_img *img, int x, int y) {
    if (!img || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return 0;
    auto *s = static_cast<cairo_surface_t *>(img->bitmap);
    cairo_surface_flush(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const uint32_t *row =
        reinterpret_cast<const uint32_t *>(data + static_cast<long>(y) * cairo_image_surface_get_stride(s));
    return row[x] & 0xffffff;
}

namespace {
// Cairo's PNG writer hands its bytes here; the first failed write is kept.
struct png_sink {
    int fd;
    int err;
};

cairo_status_t png_write(void *closure, const unsigned char *data, unsigned int length) {
    png_sink *sink = static_cast<png_sink *>(closure);
    while (length > 0) {
        ssize_t w = write(sink->fd, data, length);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            sink->err = w < 0 ? errno : ENOSPC;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += w;
        length -= static_cast<unsigned int>(w);
    }
    return CAIRO_STATUS_SUCCESS;
}
} // namespace

int gfx_img_write_png(const gfx_img *img, const char *path) {
    if (!img || !path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // A regular file (or a new one) is written beside its name and renamed
    // over it, so that it is either the old image or the whole new one. A
    // device or a pipe is written directly: a rename would replace it.
    struct stat st;
    bool direct = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    if (direct && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // A new file of its own beside the target: a file or link already under
    // the temporary name is never followed.
    std::string tmp(strlen(path) + FILE_TMPSUFFIXMAX, '\0');
    // A pipe without a reader fails at once instead of waiting for one.
    int fd = direct ? open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC) : file_create_beside(path, tmp.data(), tmp.size());
    if (fd < 0)
        return -1;
    tmp.resize(strlen(tmp.c_str()));
    if (direct)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto *s = static_cast<cairo_surface_t *>(img->bitmap);
    cairo_surface_flush(s);
    cairo_surface_mark_dirty(s);
    png_sink sink{fd, 0};
    cairo_status_t cst = cairo_surface_write_to_png_stream(s, png_write, &sink);
    int err = sink.err;
    if (cst == CAIRO_STATUS_SUCCESS && !direct && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0 && cst == CAIRO_STATUS_SUCCESS)
        err = errno;
    if (cst != CAIRO_STATUS_SUCCESS || err != 0) {
        d_printf("%s:%d png %s: %s", "gfx", __LINE__, path, err ? strerror(err) : cairo_status_to_string(cst));
        if (!direct)
            unlink(tmp.c_str());
        errno = err ? err : EIO;
        return -1;
    }
    if (!direct && rename(tmp.c_str(), path) != 0) {
        err = errno;
        unlink(tmp.c_str());
        errno = err;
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
        std::string tmp(strlen(path) + FILE_TMPSUFFIXMAX, '\0');
        int fd = file_create_beside(path, tmp.data(), tmp.size());
        if (fd >= 0) {
            cairo_surface_flush(win_cairo);
            png_sink sink{fd, 0};
            cairo_status_t cst = cairo_surface_write_to_png_stream(win_cairo, png_write, &sink);
            if (cst == CAIRO_STATUS_SUCCESS && sink.err == 0) {
                rc = file_commit_beside(fd, tmp.c_str(), path);
            } else {
                close(fd);
                unlink(tmp.c_str());
            }
        }
    }
    if (took)
        window_give(0);
    return rc;
}

void gfx_get_stats(gfx_stats *out) {
    *out = stats;
    out->polygon_cap = poly_cap;
    out->glyphs_made = gfx_glyphs_made();
}

// --- measuring text and filling boxes (the dialogs)

void gfx_font_metrics(int *avg_width, int *height) {
    font_load();
    // The average of the 52 letters, rounded, as a dialog manager takes it.
    double w = text_advance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    *avg_width = static_cast<int>((w + 26.0) / 52.0);
    *height = static_cast<int>(std::lround(font_height));
}

int gfx_text_width(const char *text) {
    if (!text || !*text)
        return 0;
    font_load();
    return static_cast<int>(std::ceil(text_advance(text)));
}

void gfx_img_fill_rect(gfx_img *img, int x1, int y1, int x2, int y2, gfx_color c) {
    if (!img)
        return;
    target t = img_target(img);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, t.width);
    y2 = std::min(y2, t.height);
    if (x2 > x1 && y2 > y1)
        fill_span(t, x1, y1, x2, y2, rgb_of(c));
    target_done(t);
}
