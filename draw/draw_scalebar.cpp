// The scale bar overlay.
#include "draw/draw_scalebar.h"

#include "draw/draw_view.h"

#include <cmath>
#include <cstdio>

int draw_scalebar_on = 1;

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

float draw_scalebar_pick(float scale, int max_px, int *px) {
    float best = STEPS_KM[0];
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

void draw_scalebar(gfx_img *img, int w, int h) {
    if (!draw_scalebar_on || !img || w <= 0 || h <= 0 || !(view_scale > 0.0f))
        return;
    int max_px = w / 4 > MIN_MAX_PX ? w / 4 : MIN_MAX_PX;
    int len = 0;
    float km = draw_scalebar_pick(view_scale, max_px, &len);
    char label[16];
    draw_scalebar_text(km, label, sizeof label);
    int tw = 0, th = 0;
    gfx_text_extent(label, &tw, &th);
    int plate_w = (len > tw ? len : tw) + 2 * PAD;
    int plate_h = th + TICK_H + 2 * PAD;
    int x1 = w - MARGIN, y1 = h - MARGIN;
    int x0 = x1 - plate_w, y0 = y1 - plate_h;
    if (x0 < 0 || y0 < 0)
        return;
    gfx_color white, black;
    color_alloc(&white, 0xffff, 0xffff, 0xffff);
    color_alloc(&black, 0, 0, 0);
    rect(img, x0, y0, x1, y1, white);
    int bx1 = x1 - PAD, bx0 = bx1 - len;
    int by = y1 - PAD - 1;
    rect(img, bx0, by - BAR_H + 1, bx1, by, black);
    rect(img, bx0, by - TICK_H + 1, bx0 + 1, by, black);
    rect(img, bx1 - 1, by - TICK_H + 1, bx1, by, black);
    gfx_img_draw_text(img, x1 - PAD - tw, y0 + PAD - 1, label, black);
}
