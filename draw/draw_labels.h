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
// 1 (the default): every label gets a halo of DRAW_LABEL_HALO_PX pixels in
// color_halo; 0: the bare text. Configuration key "label_halo".
extern int draw_label_halo;
constexpr int DRAW_LABEL_HALO_PX = 2;

// What a label names; the order is the order of the names in the labels list.
enum draw_label_kind {
    DRAW_LABEL_PLACE = 0,
    DRAW_LABEL_POI = 1,
    DRAW_LABEL_STREET = 2,
    DRAW_LABEL_SCALE = 3,
};
// "place", "poi", "street", "scale"; nullptr for another number.
const char *draw_label_kind_name(int kind);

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

// A label as drawn: for the labels list of `torvanel render` and the tests.
struct draw_label_info {
    int kind;                // draw_label_kind
    const char *text;        // valid until the next draw_labels_begin
    draw_label_box box;      // pixels of the image, halo included
    long long way;           // street names: the way's id; else 0
    const gfx_glyph *glyphs; // street names: their glyphs as drawn; valid until the next draw_labels_begin
    int glyph_cnt;
};

// Forgets the labels of the last frame and frees the buffers (tests).
void draw_labels_reset();
// Starts the collection for a frame into img. Street names keep clear of
// the n boxes (image pixels) of keepout; the others may lie anywhere.
void draw_labels_begin(gfx_img *img, const draw_label_box *keepout = nullptr, int n = 0);
// Adds a unit of one or two texts that stand or fall together, with its
// kind and priority (lower first). Drawn at once when decluttering is off.
void draw_labels_add(int kind, int priority, const draw_label_text *texts, int count);
// Adds a street name of way: its glyphs placed along the road, the box
// they cover with their halo. Kept clear of the keep-out boxes and of the
// same text drawn less than DRAW_STREET_REPEAT_MIN pixels away.
constexpr int DRAW_STREET_REPEAT_MIN = 200;
void draw_labels_add_street(int priority, long long way, const char *text, const gfx_glyph *g, int n,
                            gfx_color text_color, draw_label_box box);
// True when box meets one of the keep-out boxes of this frame.
bool draw_labels_kept_out(const draw_label_box &box);
// Draws the collected units that fit, in priority order.
void draw_labels_end();
// The boxes of the units drawn by the last draw_labels_end, and how many
// were left out because they would have covered another.
int draw_labels_drawn(const draw_label_box **boxes);
int draw_labels_dropped();
// Every label the last frame drew (decluttered or not), in drawing order.
int draw_labels_list(const draw_label_info **labels);
// Seconds the last frame spent between draw_labels_begin and draw_labels_end
// (collecting, placing and drawing the labels), for the benchmarks.
double draw_labels_seconds();
