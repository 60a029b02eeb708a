// The scale bar in the bottom right corner of the map: a round distance and
// its length at the current scale, black on a white plate so that it reads
// on every background. An overlay of the frame: the map image stays as it is.
#pragma once

#include "draw/draw_labels.h"
#include "platform/gfx.h"

// 1 (the default): the bar is drawn; 0: not. Configuration key "scale_bar".
extern int draw_scalebar_on;

// The largest distance of the series 10 m, 20 m, 50 m, 100 m, ... 100 km whose
// length at scale (km per pixel) is at most max_px pixels; the shortest one
// when none fits. Its length in whole pixels goes to *px.
float draw_scalebar_pick(float scale, int max_px, int *px);
// The distance as the bar labels it: "50 m", "2 km".
void draw_scalebar_text(float km, char *out, int outlen);
// The plate of the bar for a drawable area of w x h pixels; false when none is drawn.
bool draw_scalebar_box(int w, int h, draw_label_box *plate);
// Draws the bar into img for a drawable area of w x h pixels.
void draw_scalebar(gfx_img *img, int w, int h);
// The bar's text as the last frame drew it (kind DRAW_LABEL_SCALE); text
// empty when no bar was drawn.
struct draw_scalebar_label {
    char text[16];
    draw_label_box box; // pixels of the frame, halo included
};
extern draw_scalebar_label draw_scalebar_last;
