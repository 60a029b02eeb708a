// Collection and placement of the map's labels.
#include "draw/draw_labels.h"

#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "draw/draw_styles.h"

#include <algorithm>
#include <chrono>
#include <cstring>

int draw_label_declutter = 1;
int draw_label_halo = 1;

namespace {
struct unit {
    int kind;
    int priority;
    int seq; // order of arrival: ties keep the map's order
    int count;
    int text_off[2]; // offsets into the text arena
    int x[2], y[2];
    gfx_color color[2];
    draw_label_box box;
    long long way;
    int glyph_off, glyph_cnt; // street names: their glyphs in glyph_arena
};

gfx_img *target = nullptr;
unit *units = nullptr;
int units_cnt = 0, units_max = 0;
char *arena = nullptr;
int arena_len = 0, arena_max = 0;
gfx_glyph *glyph_arena = nullptr;
int glyph_len = 0, glyph_max = 0;
draw_label_box *drawn = nullptr;
int drawn_cnt = 0, drawn_max = 0;
draw_label_info *infos = nullptr;
int infos_cnt = 0, infos_max = 0;
draw_label_box *keepouts = nullptr;
int keepouts_cnt = 0, keepouts_max = 0;
int dropped = 0;
std::chrono::steady_clock::time_point started;
double last_seconds = 0;

// Copies a text into the arena, cut at DRAW_LABEL_TEXTMAX bytes on a character boundary.
// Keeps the label text in the arena as the text call draws it as it stands:
// a name's '&' ("Pizza&co") doubled, so that it is drawn and does not
// underline the letter after it. The arena offset, -1 when it cannot grow.
int keep_text(const char *t) {
    size_t n = utf8_cut(t, strlen(t), DRAW_LABEL_TEXTMAX);
    size_t amps = 0;
    for (size_t i = 0; i < n; i++)
        amps += t[i] == '&';
    if (!ml_grow(&arena, &arena_max, arena_len + static_cast<int>(n + amps) + 1, 16384, "labeltxt"))
        return -1;
    int off = arena_len;
    char *d = arena + off;
    for (size_t i = 0; i < n; i++) {
        *d++ = t[i];
        if (t[i] == '&')
            *d++ = '&';
    }
    *d = 0;
    arena_len += static_cast<int>(n + amps) + 1;
    return off;
}

int halo_px() {
    return draw_label_halo ? DRAW_LABEL_HALO_PX : 0;
}

draw_label_box text_box(int x, int y, const char *t) {
    int w = 0, h = 0;
    gfx_text_extent(t, &w, &h);
    int r = halo_px();
    return {x - r, y - r, x + w + r, y + h + r};
}

// False only for a text that cannot reach the image: it starts right of or
// below it, ends above it, or is too short to reach its left edge even at
// the widest glyph. Such texts are passed over unmeasured and undrawn (which
// draws the same pixels).
constexpr int GLYPH_MAX_W = 24; // wider than any glyph of the map font, pixels per byte
constexpr int TEXT_ROWS_H = 64; // taller than the text rows of a label
bool may_show(const gfx_img *img, const draw_label_text &t) {
    if (t.x >= img->width || t.y >= img->height || t.y + TEXT_ROWS_H < 0)
        return false;
    if (t.x >= 0)
        return true;
    size_t n = strlen(t.text);
    return static_cast<long>(t.x) + static_cast<long>(n) * GLYPH_MAX_W > 0;
}

bool meets(const draw_label_box &a, const draw_label_box &b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

void draw_text(int x, int y, const char *text, const gfx_color &c) {
    if (draw_label_halo)
        gfx_img_draw_text_halo(target, x, y, text, c, color_halo, DRAW_LABEL_HALO_PX);
    else
        gfx_img_draw_text(target, x, y, text, c);
}

void draw_unit(const unit &u) {
    if (u.kind == DRAW_LABEL_STREET)
        gfx_img_draw_glyphs(target, glyph_arena + u.glyph_off, u.glyph_cnt, u.color[0], color_halo, halo_px());
    else
        for (int t = 0; t < u.count; t++)
            draw_text(u.x[t], u.y[t], arena + u.text_off[t], u.color[t]);
    if (!ml_grow(&infos, &infos_max, infos_cnt + 1, 256, "labelinfo"))
        return;
    // The text's offset for now: the arena may still move.
    // A point of interest is listed by its name (its second text), not its mark.
    int named = u.text_off[u.count - 1];
    infos[infos_cnt++] = {u.kind,
                          reinterpret_cast<const char *>(static_cast<intptr_t>(named)),
                          u.box,
                          u.way,
                          reinterpret_cast<const gfx_glyph *>(static_cast<intptr_t>(u.glyph_off)),
                          u.glyph_cnt};
}

// A street name too close to the same name drawn before.
bool repeats(const unit &u) {
    const char *t = arena + u.text_off[0];
    int cx = (u.box.x0 + u.box.x1) / 2, cy = (u.box.y0 + u.box.y1) / 2;
    for (int i = 0; i < infos_cnt; i++) {
        const draw_label_info &o = infos[i];
        if (o.kind != DRAW_LABEL_STREET)
            continue;
        int ox = (o.box.x0 + o.box.x1) / 2, oy = (o.box.y0 + o.box.y1) / 2;
        long dx = cx - ox, dy = cy - oy;
        if (dx * dx + dy * dy < static_cast<long>(DRAW_STREET_REPEAT_MIN) * DRAW_STREET_REPEAT_MIN &&
            strcmp(arena + reinterpret_cast<intptr_t>(o.text), t) == 0)
            return true;
    }
    return false;
}

void finish() {
    // The texts' offsets become pointers now that the arena stays put.
    for (int i = 0; i < infos_cnt; i++) {
        // The list gives a name as it stands: the '&' doubled for drawing becomes one again.
        char *t = arena + reinterpret_cast<intptr_t>(infos[i].text);
        char *d = t;
        for (const char *c = t; *c; c++) {
            *d++ = *c;
            if (c[0] == '&' && c[1] == '&')
                c++;
        }
        *d = 0;
        infos[i].text = t;
        infos[i].glyphs = glyph_arena + reinterpret_cast<intptr_t>(infos[i].glyphs);
    }
    target = nullptr;
    last_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}
} // namespace

const char *draw_label_kind_name(int kind) {
    static const char *const names[] = {"place", "poi", "street", "scale"};
    return kind >= 0 && kind < 4 ? names[kind] : nullptr;
}

void draw_labels_reset() {
    ml_free(units);
    ml_free(arena);
    ml_free(drawn);
    ml_free(glyph_arena);
    ml_free(infos);
    ml_free(keepouts);
    units = nullptr;
    arena = nullptr;
    drawn = nullptr;
    glyph_arena = nullptr;
    infos = nullptr;
    keepouts = nullptr;
    units_cnt = units_max = arena_len = arena_max = drawn_cnt = drawn_max = dropped = 0;
    glyph_len = glyph_max = infos_cnt = infos_max = keepouts_cnt = keepouts_max = 0;
    target = nullptr;
}

void draw_labels_begin(gfx_img *img, const draw_label_box *keepout, int n) {
    started = std::chrono::steady_clock::now();
    target = img;
    units_cnt = 0;
    arena_len = 0;
    glyph_len = 0;
    drawn_cnt = 0;
    infos_cnt = 0;
    dropped = 0;
    keepouts_cnt = 0;
    if (keepout && n > 0 && ml_grow(&keepouts, &keepouts_max, n, 16, "labelkeep")) {
        memcpy(keepouts, keepout, sizeof(draw_label_box) * static_cast<size_t>(n));
        keepouts_cnt = n;
    }
}

bool draw_labels_kept_out(const draw_label_box &box) {
    for (int i = 0; i < keepouts_cnt; i++)
        if (meets(box, keepouts[i]))
            return true;
    return false;
}

void draw_labels_add(int kind, int priority, const draw_label_text *texts, int count) {
    if (!target || count <= 0)
        return;
    count = std::min(count, 2);
    bool shown = false;
    for (int i = 0; i < count; i++)
        shown = shown || may_show(target, texts[i]);
    if (!shown)
        return;
    if (!ml_grow(&units, &units_max, units_cnt + 1, 256, "labels"))
        return;
    unit &u = units[units_cnt];
    u.kind = kind;
    u.priority = priority;
    u.seq = units_cnt;
    u.count = count;
    u.way = 0;
    u.glyph_off = u.glyph_cnt = 0;
    for (int i = 0; i < count; i++) {
        u.text_off[i] = keep_text(texts[i].text);
        if (u.text_off[i] < 0)
            return;
        u.x[i] = texts[i].x;
        u.y[i] = texts[i].y;
        u.color[i] = texts[i].color;
        draw_label_box b = text_box(u.x[i], u.y[i], arena + u.text_off[i]);
        if (i == 0)
            u.box = b;
        else
            u.box = {std::min(u.box.x0, b.x0), std::min(u.box.y0, b.y0), std::max(u.box.x1, b.x1),
                     std::max(u.box.y1, b.y1)};
    }
    if (!draw_label_declutter) {
        draw_unit(u);
        return;
    }
    units_cnt++;
}

void draw_labels_add_street(int priority, long long way, const char *text, const gfx_glyph *g, int n,
                            gfx_color text_color, draw_label_box box) {
    if (!target || n <= 0 || !text)
        return;
    if (!ml_grow(&units, &units_max, units_cnt + 1, 256, "labels") ||
        !ml_grow(&glyph_arena, &glyph_max, glyph_len + n, 4096, "labelglyph"))
        return;
    unit &u = units[units_cnt];
    u = unit{};
    u.kind = DRAW_LABEL_STREET;
    u.priority = priority;
    u.seq = units_cnt;
    u.count = 1;
    u.text_off[0] = keep_text(text);
    if (u.text_off[0] < 0)
        return;
    u.color[0] = text_color;
    u.box = box;
    u.way = way;
    u.glyph_off = glyph_len;
    u.glyph_cnt = n;
    memcpy(glyph_arena + glyph_len, g, sizeof(gfx_glyph) * static_cast<size_t>(n));
    glyph_len += n;
    if (!draw_label_declutter) {
        draw_unit(u);
        return;
    }
    units_cnt++;
}

void draw_labels_end() {
    if (!target)
        return;
    if (!draw_label_declutter) {
        finish();
        return;
    }
    std::sort(units, units + units_cnt, [](const unit &a, const unit &b) {
        return a.priority != b.priority ? a.priority < b.priority : a.seq < b.seq;
    });
    for (int i = 0; i < units_cnt; i++) {
        const unit &u = units[i];
        bool free = !(u.kind == DRAW_LABEL_STREET && repeats(u));
        for (int k = 0; k < drawn_cnt && free; k++)
            free = !meets(u.box, drawn[k]);
        if (!free || !ml_grow(&drawn, &drawn_max, drawn_cnt + 1, 256, "labelbox")) {
            dropped++;
            continue;
        }
        drawn[drawn_cnt++] = u.box;
        draw_unit(u);
    }
    finish();
}

int draw_labels_drawn(const draw_label_box **boxes) {
    if (boxes)
        *boxes = drawn;
    return drawn_cnt;
}

int draw_labels_dropped() {
    return dropped;
}

int draw_labels_list(const draw_label_info **labels) {
    if (labels)
        *labels = infos;
    return infos_cnt;
}

double draw_labels_seconds() {
    return last_seconds;
}
