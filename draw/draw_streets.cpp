// Street names: where on a road's line its name fits, glyph by glyph.
#include "draw/draw_streets.h"

#include "core/utf8.h"

#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_labels.h"
#include "draw/draw_styles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

int draw_street_names = 1;

namespace {
constexpr int PATH_MAX_PTS = 4096;    // vertices of one line looked at; the rest of a longer line is not
constexpr float BEND_STEP = 0.44f;    // largest turn between neighbouring glyphs, radians (25 degrees)
constexpr float BEND_TOTAL = 0.79f;   // largest turn over the whole name (45 degrees)
constexpr float END_GAP = 4.0f;       // pixels kept free at both ends of the line
constexpr float BASELINE_DROP = 4.0f; // the baseline lies this far below the line: the letters centred on it
constexpr float PI = 3.14159265f;

struct frame {
    int w, h;
    draw_label_box window;
    const char *next_road;
} fr;

float cum[PATH_MAX_PTS]; // length of the line up to each vertex
// The segment along() found last (-1: none yet), and the one whose
// direction it computed last: neighbouring glyphs mostly lie on one segment.
int seg_last = -1;
int seg_at = -1;
float seg_angle = 0;

bool meets(const draw_label_box &a, const draw_label_box &b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
bool inside(const draw_label_box &a, const draw_label_box &b) {
    return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}

// True for a text in a script written from right to left, which the
// drawing cannot order: such names are left out rather than drawn backwards.
bool right_to_left(const char *t, size_t len) {
    const unsigned char *c = reinterpret_cast<const unsigned char *>(t), *end = c + len;
    // Such characters begin with a byte 0xd6 to 0xe0 or 0xef: a text without
    // one needs no decoding. Eight bytes below 0x80 at a time are passed over.
    bool lead = false;
    const unsigned char *b = c;
    for (; b + 8 <= end; b += 8) {
        uint64_t eight;
        memcpy(&eight, b, 8);
        if (eight & 0x8080808080808080ull)
            break;
    }
    for (; b < end && !lead; b++)
        lead = (*b >= 0xd6 && *b <= 0xe0) || *b == 0xef;
    if (!lead)
        return false;
    while (c < end) {
        uint32_t cp = utf8_decode(&c, end);
        // Hebrew, Arabic, Syriac, Thaana, N'Ko ... and their presentation forms.
        if ((cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff))
            return true;
    }
    return false;
}

// The point at distance d along the line and, when angle is given, the
// direction of its segment.
void along(const draw_ipoint *v, int n, float d, float *x, float *y, float *angle = nullptr) {
    // The last vertex at or before d: the segment of the last call when d
    // still lies on it (the glyphs of a name come one after another).
    int i = seg_last;
    if (!(i >= 0 && cum[i] <= d && (i + 2 >= n || cum[i + 1] > d)))
        i = std::clamp(static_cast<int>(std::upper_bound(cum, cum + n, d) - cum) - 1, 0, n - 2);
    seg_last = i;
    float seg = cum[i + 1] - cum[i];
    float t = seg > 0 ? (d - cum[i]) / seg : 0;
    float dx = static_cast<float>(v[i + 1].x - v[i].x), dy = static_cast<float>(v[i + 1].y - v[i].y);
    *x = static_cast<float>(v[i].x) + t * dx;
    *y = static_cast<float>(v[i].y) + t * dy;
    if (!angle)
        return;
    if (i != seg_at) {
        seg_at = i;
        seg_angle = std::atan2(dy, dx);
    }
    *angle = seg_angle;
}

float turn(float a, float b) {
    float d = std::fabs(a - b);
    return d > PI ? 2 * PI - d : d;
}

// Places the laid-out glyphs (lay, n, advance adv) centred at distance c
// along the line; false when the line bends too much there or the name
// would cross the window's edge, leave the image or meet a keep-out box.
bool place(const draw_ipoint *v, int nv, float c, const gfx_glyph *lay, int n, float adv, gfx_glyph *out,
           draw_label_box *box) {
    float s0 = c - adv / 2, s1 = c + adv / 2;
    float ax, ay, bx, by;
    along(v, nv, s0, &ax, &ay);
    along(v, nv, s1, &bx, &by);
    // Cheap tests first: both ends and the middle on the image, and on one
    // side of the window's edge (the glyphs' boxes are checked below).
    float mx, my;
    along(v, nv, c, &mx, &my);
    auto on_image = [](float x, float y) { return x >= 2 && y >= 2 && x <= fr.w - 2 && y <= fr.h - 2; };
    auto in_window = [](float x, float y) {
        return x >= fr.window.x0 && y >= fr.window.y0 && x < fr.window.x1 && y < fr.window.y1;
    };
    if (!on_image(ax, ay) || !on_image(bx, by) || !on_image(mx, my))
        return false;
    bool w0 = in_window(ax, ay);
    if (in_window(bx, by) != w0 || in_window(mx, my) != w0)
        return false;
    // Upright: the text runs from whichever end lies farther west.
    bool back = bx < ax;
    float first = 0, lo = 1e9f, hi = -1e9f, prev = 0;
    for (int i = 0; i < n; i++) {
        float gw = (i + 1 < n ? lay[i + 1].x : adv) - lay[i].x;
        float mid = lay[i].x + gw / 2;
        float d = back ? s1 - mid : s0 + mid;
        float x, y, ang;
        along(v, nv, d, &x, &y, &ang);
        if (back)
            ang += ang > 0 ? -PI : PI;
        if (i == 0)
            first = ang;
        else if (turn(ang, prev) > BEND_STEP)
            return false;
        float rel = ang - first;
        rel = rel > PI ? rel - 2 * PI : rel < -PI ? rel + 2 * PI : rel;
        lo = std::min(lo, rel);
        hi = std::max(hi, rel);
        if (hi - lo > BEND_TOTAL)
            return false;
        prev = ang;
        // From the glyph's middle on the line back to its origin, then down to the baseline.
        float cs = std::cos(ang), sn = std::sin(ang);
        out[i] =
            gfx_glyph{lay[i].index, x - cs * gw / 2 - sn * BASELINE_DROP, y - sn * gw / 2 + cs * BASELINE_DROP, ang};
    }
    int r = draw_label_halo ? DRAW_LABEL_HALO_PX : 0;
    draw_label_box b = {1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (int i = 0; i < n; i++) {
        int x0, y0, x1, y1;
        if (!gfx_glyph_box(&out[i], r, &x0, &y0, &x1, &y1))
            continue;
        b = {std::min(b.x0, x0), std::min(b.y0, y0), std::max(b.x1, x1), std::max(b.y1, y1)};
    }
    if (b.x0 >= b.x1 || b.x0 < 0 || b.y0 < 0 || b.x1 > fr.w || b.y1 > fr.h)
        return false;
    if (meets(b, fr.window) && !inside(b, fr.window))
        return false;
    if (draw_labels_kept_out(b))
        return false;
    *box = b;
    return true;
}
} // namespace

bool draw_street_shown(int type, float s) {
    double sd = s;
    // The roads: motorways, main roads, paths, minor roads, tracks, service roads, living streets.
    switch (type) {
    case 0:
    case 1:
        return sd <= DRAW_STREET_SCALE_MAIN;
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
        return sd <= DRAW_STREET_SCALE;
    default:
        return false;
    }
}

void draw_streets_begin(int w, int h, int wx0, int wy0, int wx1, int wy1) {
    fr.w = w;
    fr.h = h;
    fr.window = {wx0, wy0, wx1, wy1};
    fr.next_road = draw_hook.next_road ? draw_hook.next_road() : nullptr;
}

void draw_street_add(const map_way *w, const draw_ipoint *v, int n) {
    if (!draw_street_names || !w || n < 2)
        return;
    // The name, else the first of the references.
    char text[MAP_W_NAMELEN];
    const char *from = w->name[0] ? w->name : w->ref;
    size_t text_len = strnlen(from, MAP_W_NAMELEN - 1);
    if (!w->name[0])
        if (const void *semi = memchr(from, ';', text_len))
            text_len = static_cast<size_t>(static_cast<const char *>(semi) - from);
    memcpy(text, from, text_len);
    text[text_len] = 0;
    if (!text_len)
        return;
    n = std::min(n, PATH_MAX_PTS);
    seg_last = seg_at = -1;
    cum[0] = 0;
    for (int i = 1; i < n; i++)
        cum[i] =
            cum[i - 1] + std::hypot(static_cast<float>(v[i].x - v[i - 1].x), static_cast<float>(v[i].y - v[i - 1].y));
    float len = cum[n - 1];
    static gfx_glyph lay[GFX_GLYPHS_MAX], placed[GFX_GLYPHS_MAX];
    float adv = 0;
    // A quick test before the layout: even narrow glyphs need about 4 pixels each.
    if (len < 4.0f * static_cast<float>(text_len) / 2 + 2 * END_GAP || right_to_left(text, text_len))
        return;
    int g = gfx_text_glyphs(text, lay, GFX_GLYPHS_MAX, &adv);
    if (g <= 0 || len < adv + 2 * END_GAP)
        return;
    bool preferred = (w->id == drawgps_on_way_id && w->id != 0) || (fr.next_road && strcmp(fr.next_road, text) == 0);
    int prio = preferred ? DRAW_STREET_PRIO_PREFERRED : DRAW_STREET_PRIO + w->type;
    gfx_color c = draw_label_color(color[0][3]);
    // Centres every DRAW_STREET_REPEAT_PX pixels from the middle of the line
    // outwards; each tries a few shifts along the line where it bends too much.
    float room = len / 2 - adv / 2 - END_GAP;
    int reps = static_cast<int>(room / DRAW_STREET_REPEAT_PX);
    const float shifts[] = {0.0f, 0.35f, -0.35f, 0.7f, -0.7f};
    for (int j = -reps; j <= reps; j++) {
        float base = len / 2 + static_cast<float>(j) * DRAW_STREET_REPEAT_PX;
        for (float sh : shifts) {
            float cpos = base + sh * adv;
            if (cpos - adv / 2 < END_GAP || cpos + adv / 2 > len - END_GAP)
                continue;
            draw_label_box box;
            if (place(v, n, cpos, lay, g, adv, placed, &box)) {
                draw_labels_add_street(prio, w->id, text, placed, g, c, box);
                break;
            }
        }
    }
}
