// Palette, way and area styles, and the drawing primitives.
#include "draw/draw_styles.h"

#include "draw/draw_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The tables from here down to color_panel_fg hold one look at a time. draw_palette_apply rewrites
// all of them together, and the label, style and lookup functions below read whatever it left, so
// a colour copied out earlier keeps the old look.
gfx_color color[DRAW_HUE_CNT][DRAW_INTENSITY_CNT];
gfx_color color_bg;
gfx_color color_fg;
gfx_linestyle draw_linestyle[DRAW_WAYSTYLE_CNT];
gfx_color color_polygon[DRAW_AREATYPE_CNT];
gfx_color color_halo;
// The classic panel colours from the start, for panels drawn before any look is applied.
gfx_color color_panel_bg = {0x2000, 0x2000, 0x5000, 1, 0x502020};
gfx_color color_panel_fg = {0xffff, 0xffff, 0xffff, 1, 0xffffff};
int draw_palette = DRAW_PALETTE_CLASSIC;
int draw_palette_shown = DRAW_PALETTE_CLASSIC;
// One buffer shared by all polygons: only the entries below _polycnt belong to the current one, so
// a polygon must be finished before the next is started.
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

// The row number in the tables below is the way type, so the three looks must keep the same row
// order. A row left out would be zero-filled without an error: black, at width 0.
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

// Indexed by area type, with the same row order in each look's table.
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

// The day look: a light map, dark text (the grey ramp and every hue's
// intensities run the other way), strong roads with dark outlines.
constexpr waystyle way_styles_day[DRAW_WAYSTYLE_CNT] = {
    {{0xe000, 0x7000, 0x2000}, 4.0f},
    {{0xf000, 0xb000, 0x0000}, 3.0f},
    {{0x8000, 0x8000, 0x8000}, 0.0f},
    {{0xffff, 0xffff, 0xffff}, 2.0f},
    {{0x8000, 0x6000, 0x2000}, 0.0f},
    {{0x4000, 0x8000, 0xd000}, 0.0f},
    {{0x6000, 0x6000, 0x6000}, 0.0f},
    {{0xa000, 0x6000, 0xa000}, 0.0f},
    {{0x9000, 0x9000, 0x9000}, 0.0f},
    {{0x9000, 0x9000, 0x9000}, 0.0f},
};
constexpr rgb area_fill_day[DRAW_AREATYPE_CNT] = {
    {0xe200, 0xdd00, 0xd600},
    {0xf000, 0xd800, 0xe000},
    {0xa800, 0xcc00, 0xe800},
    {0xf000, 0xe000, 0xc000},
    {0xc400, 0xe400, 0xb000},
    {0xee00, 0xe400, 0xc800},
    {0xd000, 0xec00, 0xc000},
    {0xf400, 0xe800, 0xb000},
    {0xd400, 0xcc00, 0xc400},
    {0xe400, 0xe400, 0xe400},
    {0xff00, 0x8000, 0x8000},
    {0xff00, 0x8000, 0x8000},
    {0xff00, 0x8000, 0x8000},
};
constexpr rgb bg_day = {0xf400, 0xf100, 0xea00};

// The night look: black, every colour dimmed, the large areas near black.
constexpr waystyle way_styles_night[DRAW_WAYSTYLE_CNT] = {
    {{0x8000, 0x7000, 0x4000}, 4.0f},
    {{0x6000, 0x5800, 0x2000}, 3.0f},
    {{0x4000, 0x4000, 0x4000}, 0.0f},
    {{0x5800, 0x5800, 0x5800}, 2.0f},
    {{0x2000, 0x4000, 0x2000}, 0.0f},
    {{0x2000, 0x2800, 0x5000}, 0.0f},
    {{0x3000, 0x3000, 0x3000}, 0.0f},
    {{0x3000, 0x2000, 0x3000}, 0.0f},
    {{0x3c00, 0x3000, 0x3000}, 0.0f},
    {{0x3c00, 0x3000, 0x3000}, 0.0f},
};
constexpr rgb area_fill_night[DRAW_AREATYPE_CNT] = {
    {0x1400, 0x1400, 0x1400},
    {0x2a00, 0x2000, 0x3000},
    {0x0c00, 0x1800, 0x3800},
    {0x2800, 0x1400, 0x2800},
    {0x0c00, 0x2400, 0x0c00},
    {0x2400, 0x1800, 0x1000},
    {0x0800, 0x1c00, 0x0800},
    {0x2400, 0x2000, 0x1000},
    {0x1c00, 0x1c00, 0x1c00},
    {0x2000, 0x2000, 0x2000},
    {0x6000, 0x0000, 0x0000},
    {0x6000, 0x0000, 0x0000},
    {0x6000, 0x0000, 0x0000},
};
constexpr int NIGHT_DIM_NUM = 5, NIGHT_DIM_DEN = 8; // night palette: classic colours at 5/8

// Intensity j of a hue: for the coloured hues each component is base * (j + 1) / 4;
// the grey ramp runs from black through base * j / 4 - 1 to white.
uint16_t derive(uint16_t base, int hue, int j) {
    if (hue == 0)
        return j == 0 ? 0 : static_cast<uint16_t>(base * j / 4 - 1);
    return static_cast<uint16_t>(base * (j + 1) / 4);
}
} // namespace

// Auto also ends as classic here, so a caller must first turn it into day or night with
// draw_palette_by_sun. The setting draw_palette is left alone; only the tables and
// draw_palette_shown change.
void draw_palette_apply(int look) {
    if (look != DRAW_PALETTE_DAY && look != DRAW_PALETTE_NIGHT)
        look = DRAW_PALETTE_CLASSIC;
    for (int h = 0; h < DRAW_HUE_CNT; h++) {
        // Each row is refilled from the constant base before it is swapped or dimmed. That is why
        // applying day or night twice in a row gives the same colours as applying it once.
        const rgb &b = hue_base[h];
        color_alloc(&color[h][3], b.r, b.g, b.b);
        for (int j = 2; j >= 0; j--)
            color_alloc(&color[h][j], derive(b.r, h, j), derive(b.g, h, j), derive(b.b, h, j));
        if (look == DRAW_PALETTE_DAY) {
            // Afterwards intensity 3 is the darkest shade and 0 the base colour: color[0][3],
            // white in the classic look, is black by day, so text drawn with it stays readable.
            std::swap(color[h][0], color[h][3]);
            std::swap(color[h][1], color[h][2]);
        } else if (look == DRAW_PALETTE_NIGHT) {
            // Dims in place what was just filled in: 0xffff becomes 65535 * 5 / 8 = 40959.
            for (gfx_color &c : color[h])
                color_alloc(&c, static_cast<uint16_t>(c.red * NIGHT_DIM_NUM / NIGHT_DIM_DEN),
                            static_cast<uint16_t>(c.green * NIGHT_DIM_NUM / NIGHT_DIM_DEN),
                            static_cast<uint16_t>(c.blue * NIGHT_DIM_NUM / NIGHT_DIM_DEN));
        }
    }
    const waystyle *ways = look == DRAW_PALETTE_DAY     ? way_styles_day
                           : look == DRAW_PALETTE_NIGHT ? way_styles_night
                                                        : way_styles;
    const rgb *areas = look == DRAW_PALETTE_DAY     ? area_fill_day
                       : look == DRAW_PALETTE_NIGHT ? area_fill_night
                                                    : area_fill;
    if (look == DRAW_PALETTE_DAY)
        color_alloc(&color_bg, bg_day.r, bg_day.g, bg_day.b);
    else
        color_alloc(&color_bg, 0, 0, 0);
    color_alloc(&color_fg, GREY_MID, GREY_MID, GREY_MID);
    for (int i = 0; i < DRAW_WAYSTYLE_CNT; i++) {
        const waystyle &w = ways[i];
        color_alloc(&draw_linestyle[i].bcolor, GREY_MID, GREY_MID, GREY_MID);
        color_alloc(&draw_linestyle[i].fcolor, w.fcolor.r, w.fcolor.g, w.fcolor.b);
        draw_linestyle[i].width = w.width;
    }
    for (int i = 0; i < DRAW_AREATYPE_CNT; i++)
        color_alloc(&color_polygon[i], areas[i].r, areas[i].g, areas[i].b);
    // The halo is the background's own colour, made pure: text that reads
    // against it reads against the map as well.
    if (look == DRAW_PALETTE_DAY) {
        color_alloc(&color_halo, 0xffff, 0xffff, 0xffff);
        color_alloc(&color_panel_bg, 0xffff, 0xffff, 0xffff);
        color_alloc(&color_panel_fg, 0, 0, 0);
    } else {
        color_alloc(&color_halo, 0, 0, 0);
        if (look == DRAW_PALETTE_NIGHT) {
            color_alloc(&color_panel_bg, 0x1000, 0x1000, 0x2800);
            color_alloc(&color_panel_fg, 0xa000, 0xa000, 0xa000);
        } else {
            color_alloc(&color_panel_bg, 0x2000, 0x2000, 0x5000);
            color_alloc(&color_panel_fg, 0xffff, 0xffff, 0xffff);
        }
    }
    // Stored after look was normalised, so it is never auto.
    draw_palette_shown = look;
}

// Resets the setting along with the tables so that the two agree; a palette chosen before this
// call is lost.
void config_draw_init() {
    draw_palette = DRAW_PALETTE_CLASSIC;
    draw_palette_apply(DRAW_PALETTE_CLASSIC);
    for (int i = 0; i < DRAW_TYPE_CNT; i++)
        draw_type[i] = i <= 12 ? 1 : 0;
}

const char *draw_palette_name(int look) {
    // The order must follow draw_palette_look, since draw_palette_parse returns the position as
    // the look's number.
    static const char *const names[DRAW_PALETTE_CNT] = {"classic", "day", "night", "auto"};
    return look >= 0 && look < DRAW_PALETTE_CNT ? names[look] : nullptr;
}

int draw_palette_parse(const char *name) {
    // The match is exact, upper and lower case included. A null name skips the loop and gives -1.
    for (int i = 0; name && i < DRAW_PALETTE_CNT; i++)
        if (strcmp(name, draw_palette_name(i)) == 0)
            return i;
    return -1;
}

// Changes only the setting; the tables keep their look until draw_palette_apply runs. An unknown
// name does not keep the previous setting but replaces it with classic.
int draw_palette_set(const char *name) {
    int p = draw_palette_parse(name);
    if (p >= 0) {
        draw_palette = p;
        return 0;
    }
    draw_palette = DRAW_PALETTE_CLASSIC;
    // Cuts the name to 39 characters, so that a long one does not crowd the rest of the message
    // out of the status line. A null name shows as empty quotes.
    char shown[40];
    snprintf(shown, sizeof shown, "%s", name ? name : "");
    snprintf(statusline_text, STATUSLINE_LEN, "palette \"%s\" is not classic, day, night or auto; classic kept", shown);
    return -1;
}

// Longitude counts positive to the east and latitude positive to the north, both in degrees.
double draw_sun_elevation(long long t, float lon, float lat) {
    // Low-precision solar coordinates (about 0.01 degrees from 1950 to 2050):
    // days from the epoch J2000.0, mean anomaly and longitude, the ecliptic
    // longitude, then right ascension and declination, the local sidereal
    // time and the hour angle.
    constexpr double RAD = 3.14159265358979323846 / 180.0;
    // 2440587.5 is the Julian date of the unix epoch and 2451545.0 that of J2000.0. For t =
    // 946728000 the sum is 10957.5 + 2440587.5 - 2451545.0 = 0.
    double d = static_cast<double>(t) / 86400.0 + 2440587.5 - 2451545.0;
    double g = (357.529 + 0.98560028 * d) * RAD;
    double q = 280.459 + 0.98564736 * d;
    double l = (q + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * RAD;
    double e = (23.439 - 0.00000036 * d) * RAD;
    // atan2 keeps the quadrant of the longitude, which a plain arctangent of the quotient would
    // lose.
    double ra = std::atan2(std::cos(e) * std::sin(l), std::cos(l));
    double dec = std::asin(std::sin(e) * std::sin(l));
    double gmst = std::fmod(280.46061837 + 360.98564736629 * d, 360.0);
    // Sidereal time and longitude are in degrees, ra already in radians. The angle needs no
    // reduction to one turn because only its cosine is used.
    double h = (gmst + lon) * RAD - ra;
    double phi = lat * RAD;
    double sin_alt = std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(h);
    // Rounding can push the sine slightly past 1 with the sun overhead, where asin would return
    // NaN; hence the clamp.
    return std::asin(std::clamp(sin_alt, -1.0, 1.0)) / RAD;
}

int draw_palette_by_sun(long long t, float lon, float lat) {
    return draw_sun_elevation(t, lon, lat) > -0.833 ? DRAW_PALETTE_DAY : DRAW_PALETTE_NIGHT;
}

namespace {
gfx_color label_color_of(const gfx_color &c);

// Relative luminance by the sRGB curve, from 0 for black to 1 for white. Only the high byte of
// each component counts: 0x8000 becomes 128 / 255 = 0.502, which is about 0.216 in linear light.
double luminance(const gfx_color &c) {
    auto lin = [](uint16_t v) {
        double s = (v >> 8) / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
}
} // namespace

// The order of the arguments does not matter. White against black gives 1.05 / 0.05 = 21, equal
// colours give 1.
double draw_contrast(const gfx_color &a, const gfx_color &b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

gfx_color draw_label_color(const gfx_color &c) {
    // The last few answers: labels ask for the same handful of colours
    // thousands of times a drawing.
    struct memo {
        // The halo is part of the key, so answers from before a change of look are not reused when
        // the halo's colour changes.
        uint32_t c, halo;
        gfx_color out;
        // Without this flag a zero-filled entry would match a colour and a halo whose pixels are
        // both 0.
        bool used;
    };
    static memo memos[8];
    static int next = 0;
    for (const memo &m : memos)
        if (m.used && m.c == c.pixel && m.halo == color_halo.pixel)
            return m.out;
    memo &m = memos[next];
    // The entries are replaced in turn, so a ninth colour pushes out the oldest. The memo is
    // static and has no lock: calls must not overlap between threads.
    next = (next + 1) % 8;
    m = {c.pixel, color_halo.pixel, label_color_of(c), true};
    return m.out;
}

namespace {
gfx_color label_color_of(const gfx_color &c) {
    if (draw_contrast(c, color_halo) >= DRAW_LABEL_CONTRAST)
        return c;
    // Toward white on a dark halo, toward black on a light one, in steps of an eighth.
    bool up = luminance(color_halo) < 0.18;
    gfx_color out = c;
    for (int k = 1; k <= 8; k++) {
        // Mixes from the original c, not from the previous step, so k = 8 lands exactly on black
        // or white. Mid grey 0x8000 on a white halo has a contrast of about 3.9; k = 1 makes it
        // 0x7000 with about 4.9, and the loop stops.
        auto mix = [&](uint16_t v) {
            int to = up ? 0xffff : 0;
            return static_cast<uint16_t>(v + (to - v) * k / 8);
        };
        color_alloc(&out, mix(c.red), mix(c.green), mix(c.blue));
        if (draw_contrast(out, color_halo) >= DRAW_LABEL_CONTRAST)
            break;
    }
    return out;
}
} // namespace

const gfx_color &draw_color_nr(int nr) {
    if (nr < 0 || nr >= DRAW_HUE_CNT * DRAW_INTENSITY_CNT)
        return color[0][0];
    // Number 14 is hue 3, intensity 2. The fallback above is the first grey entry, black in the
    // classic and night looks but white by day.
    return color[nr / DRAW_INTENSITY_CNT][nr % DRAW_INTENSITY_CNT];
}

const gfx_linestyle &draw_waystyle(int type) {
    // Negative types take the last style too.
    return draw_linestyle[type >= 0 && type < DRAW_WAYSTYLE_CNT ? type : DRAW_WAYSTYLE_CNT - 1];
}

gfx_linestyle draw_style(const gfx_color &c, float w) {
    // Starts from a complete way style so that the fields not set below have defined values.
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
    // Only the two ends are compared with the image, so a pass does not prove that the segment
    // touches it: for a width of 100, a line from (-5, -50) to (105, -50) passes although it lies
    // above.
    return (x1 <= 0 && x2 >= w) || (x2 <= 0 && x1 >= w) || (y1 <= 0 && y2 >= h) || (y2 <= 0 && y1 >= h);
}

float draw_lineway_width(float width) {
    double s = view_scale;
    // Nominal widths hold at 0.005 km per pixel: at 0.0025 a width of 4 becomes 8, and a width of
    // 0 stays 0. view_scale must be above zero, as it is the divisor.
    if (s < 0.01)
        return static_cast<float>(width * (0.005 / s));
    return width;
}

void draw_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {
    if (draw_line_visible(img->width, img->height, x1, y1, x2, y2))
        gfx_img_draw_line(img, x1, y1, x2, y2, style);
}

void draw_lineway(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style) {
    // style is a copy, so the caller's width stays nominal. Pass the nominal width: one already
    // put through draw_lineway_width would be scaled twice.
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
    // Dropping the point keeps the write inside the array. The polygon is still drawn, closing
    // from the last point that fitted.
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
        // The fill goes first so that the border lies on top of it.
        gfx_img_draw_polygon(img, _polypoints, _polycnt, fill);
        if (border) {
            for (int i = 0; i < _polycnt; i++) {
                const gfx_point &a = _polypoints[i];
                // The remainder closes the outline: with 4 points, i = 3 joins point 3 to point 0.
                const gfx_point &b = _polypoints[(i + 1) % _polycnt];
                gfx_img_draw_line(img, a.x, a.y, b.x, b.y, style);
            }
        }
    }
    _polycnt = 0;
}
