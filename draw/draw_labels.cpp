// Collection and placement of the map's labels.
#include "draw/draw_labels.h"

#include "core/tracked_alloc.h"

#include <algorithm>
#include <chrono>
#include <cstring>

int draw_label_declutter = 1;

namespace {
struct unit {
    int priority;
    int seq; // order of arrival: ties keep the map's order
    int count;
    int text_off[2]; // offsets into the text arena
    int x[2], y[2];
    gfx_color color[2];
    draw_label_box box;
};

gfx_img *target = nullptr;
unit *units = nullptr;
int units_cnt = 0, units_max = 0;
char *arena = nullptr;
int arena_len = 0, arena_max = 0;
draw_label_box *drawn = nullptr;
int drawn_cnt = 0, drawn_max = 0;
int dropped = 0;
std::chrono::steady_clock::time_point started;
double last_seconds = 0;

// Grows a tracked array by steps; false when the allocator refuses.
template <typename T> bool grow(T *&array, int &max, int need, int step, const char *tag) {
    if (need <= max)
        return true;
    int n = std::max(need, max + step);
    T *p = static_cast<T *>(ml_realloc(array, static_cast<size_t>(n) * sizeof(T)));
    if (!p)
        return false;
    ml_addinfo(p, tag);
    array = p;
    max = n;
    return true;
}

// Copies a text into the arena, cut at DRAW_LABEL_TEXTMAX bytes on a character boundary.
// Keeps the label text in the arena as the text call draws it as it stands:
// a name's '&' ("Pizza&co") doubled, so that it is drawn and does not
// underline the letter after it. The arena offset, -1 when it cannot grow.
int keep_text(const char *t) {
    size_t n = strlen(t);
    if (n > static_cast<size_t>(DRAW_LABEL_TEXTMAX)) {
        n = DRAW_LABEL_TEXTMAX;
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xc0) == 0x80)
            n--;
    }
    size_t amps = 0;
    for (size_t i = 0; i < n; i++)
        amps += t[i] == '&';
    if (!grow(arena, arena_max, arena_len + static_cast<int>(n + amps) + 1, 16384, "labeltxt"))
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

draw_label_box text_box(int x, int y, const char *t) {
    int w = 0, h = 0;
    gfx_text_extent(t, &w, &h);
    return {x, y, x + w, y + h};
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
} // namespace

void draw_labels_reset() {
    ml_free(units);
    ml_free(arena);
    ml_free(drawn);
    units = nullptr;
    arena = nullptr;
    drawn = nullptr;
    units_cnt = units_max = arena_len = arena_max = drawn_cnt = drawn_max = dropped = 0;
    target = nullptr;
}

void draw_labels_begin(gfx_img *img) {
    started = std::chrono::steady_clock::now();
    target = img;
    units_cnt = 0;
    arena_len = 0;
    drawn_cnt = 0;
    dropped = 0;
}

void draw_labels_add(int priority, const draw_label_text *texts, int count) {
    if (!target || count <= 0)
        return;
    count = std::min(count, 2);
    bool shown = false;
    for (int i = 0; i < count; i++)
        shown = shown || may_show(target, texts[i]);
    if (!shown)
        return;
    if (!draw_label_declutter) {
        for (int i = 0; i < count; i++) {
            int mark = arena_len, off = keep_text(texts[i].text);
            if (off >= 0)
                gfx_img_draw_text(target, texts[i].x, texts[i].y, arena + off, texts[i].color);
            arena_len = mark;
        }
        return;
    }
    if (!grow(units, units_max, units_cnt + 1, 256, "labels"))
        return;
    unit &u = units[units_cnt];
    u.priority = priority;
    u.seq = units_cnt;
    u.count = count;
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
    units_cnt++;
}

void draw_labels_end() {
    if (!target || !draw_label_declutter) {
        target = nullptr;
        last_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return;
    }
    std::sort(units, units + units_cnt, [](const unit &a, const unit &b) {
        return a.priority != b.priority ? a.priority < b.priority : a.seq < b.seq;
    });
    for (int i = 0; i < units_cnt; i++) {
        const unit &u = units[i];
        bool free = true;
        for (int k = 0; k < drawn_cnt && free; k++)
            free = !meets(u.box, drawn[k]);
        if (!free || !grow(drawn, drawn_max, drawn_cnt + 1, 256, "labelbox")) {
            dropped++;
            continue;
        }
        drawn[drawn_cnt++] = u.box;
        for (int t = 0; t < u.count; t++)
            gfx_img_draw_text(target, u.x[t], u.y[t], arena + u.text_off[t], u.color[t]);
    }
    target = nullptr;
    last_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

int draw_labels_drawn(const draw_label_box **boxes) {
    if (boxes)
        *boxes = drawn;
    return drawn_cnt;
}

int draw_labels_dropped() {
    return dropped;
}

double draw_labels_seconds() {
    return last_seconds;
}
