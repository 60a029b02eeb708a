// The scale bar overlay.
#include "draw/draw_scalebar.h"

#include "draw/draw_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Draws a distance bar with its label on a white plate in the lower right corner of the map. One
// layout step picks a round distance for the current view_scale and derives the plate from it;
// both the drawing and the plate query use it, so they agree for the same size, scale and switch.
// Each drawing call also records the label's text and box in draw_scalebar_last.
int draw_scalebar_on = 1;
draw_scalebar_label draw_scalebar_last = {};

namespace {
constexpr float STEPS_KM[] = {0.01f, 0.02f, 0.05f, 0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f, 20.0f, 50.0f, 100.0f};
constexpr int MARGIN = 6; // from the corner of the map, pixels
constexpr int PAD = 3;    // inside the plate
constexpr int BAR_H = 3;  // thickness of the bar
constexpr int TICK_H = 6; // end ticks
constexpr int MIN_MAX_PX = 40;

void rect(gfx_img *img, int x0, int y0, int x1, int y1, gfx_color c) {
    gfx_point p[4] = {
        {x0, y0},
        {x1, y0},
        {x1, y1},
        {x0, y1}
    };
    gfx_img_draw_polygon(img, p, 4, c);
}
} // namespace

// Takes the longest step that fits into max_px. At 0.01 km per pixel and 160 pixels, 1 km gives
// 100 pixels and 2 km would need 200, so 1 km wins. If no step fits, the shortest is returned and
// *px exceeds max_px. The scale must be above zero.
float draw_scalebar_pick(float scale, int max_px, int *px) {
    float best = STEPS_KM[0];
    // The last fit wins, so STEPS_KM must stay in ascending order.
    for (float km : STEPS_KM)
        if (km / scale <= static_cast<float>(max_px))
            best = km;
    *px = static_cast<int>(std::lround(best / scale));
    return best;
}

void draw_scalebar_text(float km, char *out, int outlen) {
    if (km < 1.0f)
        snprintf(out, outlen, "%d m", static_cast<int>(std::lround(km * 1000.0f)));
    else
        snprintf(out, outlen, "%d km", static_cast<int>(std::lround(km)));
}

namespace {
// The bar's geometry for a drawable area of w x h pixels; false when it does not fit or is off.
struct bar {
    int len, tw, th;
    int x0, y0, x1, y1; // the plate
    char label[16];
};
bool layout(int w, int h, bar *b) {
    if (!draw_scalebar_on || w <= 0 || h <= 0 || !(view_scale > 0.0f))
        return false;
    // A quarter of the width, but at least 40 pixels: 800 gives 200, 100 gives 40.
    int max_px = w / 4 > MIN_MAX_PX ? w / 4 : MIN_MAX_PX;
    float km = draw_scalebar_pick(view_scale, max_px, &b->len);
    draw_scalebar_text(km, b->label, sizeof b->label);
    gfx_text_extent(b->label, &b->tw, &b->th);
    int plate_w = (b->len > b->tw ? b->len : b->tw) + 2 * PAD;
    int plate_h = b->th + TICK_H + 2 * PAD;
    b->x1 = w - MARGIN;
    b->y1 = h - MARGIN;
    b->x0 = b->x1 - plate_w;
    b->y0 = b->y1 - plate_h;
    return b->x0 >= 0 && b->y0 >= 0;
}
} // namespace

// Leaves *plate untouched when it returns false.
bool draw_scalebar_box(int w, int h, draw_label_box *plate) {
    bar b;
    if (!layout(w, h, &b))
        return false;
    *plate = {b.x0, b.y0, b.x1, b.y1};
    return true;
}

void draw_scalebar(gfx_img *img, int w, int h) {
    // Cleared before the early return, so a call that draws no bar leaves no stale label behind.
    draw_scalebar_last = {};
    bar b;
    if (!img || !layout(w, h, &b))
        return;
    gfx_color white, black;
    color_alloc(&white, 0xffff, 0xffff, 0xffff);
    color_alloc(&black, 0, 0, 0);
    rect(img, b.x0, b.y0, b.x1, b.y1, white);
    int tx = b.x1 - PAD - b.tw, ty = b.y0 + PAD - 1;
    // The text first: its halo (the plate's white) stays off the bar drawn after it.
    if (draw_label_halo)
        gfx_img_draw_text_halo(img, tx, ty, b.label, black, white, DRAW_LABEL_HALO_PX);
    else
        gfx_img_draw_text(img, tx, ty, b.label, black);
    int r = draw_label_halo ? DRAW_LABEL_HALO_PX : 0;
    snprintf(draw_scalebar_last.text, sizeof draw_scalebar_last.text, "%s", b.label);
    // The halo widens the box on every side, clipped to the drawable area.
    draw_scalebar_last.box = {std::max(0, tx - r), std::max(0, ty - r), std::min(w, tx + b.tw + r),
                              std::min(h, ty + b.th + r)};
    int bx1 = b.x1 - PAD, bx0 = bx1 - b.len;
    int by = b.y1 - PAD - 1;
    rect(img, bx0, by - BAR_H + 1, bx1, by, black);
    rect(img, bx0, by - TICK_H + 1, bx0 + 1, by, black);
    rect(img, bx1 - 1, by - TICK_H + 1, bx1, by, black);
}
