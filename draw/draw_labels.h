// Labels that do not cover each other. While the map image is drawn, the
// place and point-of-interest labels are collected instead of drawn; at the
// end they are drawn in priority order (places before points of interest,
// larger places first, then by the order the map gave them), each only when
// its box meets no label drawn before it. Switched off, every label is drawn
// at once where the map gives it, on top of whatever lies there.
#pragma once

#include "platform/gfx.h"

// 1 (the default): labels never cover each other; 0: every label is drawn
// as it comes. Configuration key "label_declutter".
extern int draw_label_declutter;

// One piece of text of a label unit, top-left corner at (x, y) in the image.
struct draw_label_text {
    int x, y;
    const char *text; // copied at once; at most DRAW_LABEL_TEXTMAX bytes are kept
    gfx_color color;
};
constexpr int DRAW_LABEL_TEXTMAX = 255;

// A pixel box, x0/y0 inclusive, x1/y1 exclusive.
struct draw_label_box {
    int x0, y0, x1, y1;
};

// Forgets the labels of the last frame and frees the buffers (tests).
void draw_labels_reset();
// Starts the collection for a frame into img.
void draw_labels_begin(gfx_img *img);
// Adds a unit of one or two texts that stand or fall together, with its
// priority (lower first). Drawn at once when decluttering is off.
void draw_labels_add(int priority, const draw_label_text *texts, int count);
// Draws the collected units that fit, in priority order.
void draw_labels_end();
// The boxes of the units drawn by the last draw_labels_end, and how many
// were left out because they would have covered another.
int draw_labels_drawn(const draw_label_box **boxes);
int draw_labels_dropped();
// Seconds the last frame spent between draw_labels_begin and draw_labels_end
// (collecting, placing and drawing the labels), for the benchmarks.
double draw_labels_seconds();
