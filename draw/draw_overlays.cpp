// The overlays of every frame, drawn into img_screen over the copied map in a
// fixed order: route, favourite marks, GPS, the way under the pen, the pen
// cross, the selection, the status box, debug information, GUI windows.
#include "draw/draw.h"
#include "draw/draw_scalebar.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw_gps.h"
#include "draw/draw_map.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_hash.h"
#include "search/favorites.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr int MARK = 5;        // half size of crosses and pluses, pixels
constexpr int MARK_FIRST = 10; // half size of the plus on a debug way's first point
constexpr int STATUSBOX_HALF = 100;

struct overlay {
    gfx_img *img;
    int w, h;   // drawable area
    int cx, cy; // its middle
    int load;   // load flag for cell look-ups
};

draw_ipoint to_screen(const overlay &o, map_pos p) {
    draw_ipoint d = draw_geo2screen(view_lon, view_lat, p.lon, p.lat);
    return {d.x + o.cx, d.y + o.cy};
}

// Full-detail placement of way points, as on the map image.
draw_ipoint way_point(const overlay &o, map_pos p) {
    float x = static_cast<float>(o.cx) - map_lon2km(view_lon - p.lon, p.lat) / view_scale;
    float y = static_cast<float>(o.cy) + map_lat2km(view_lat - p.lat) / view_scale;
    return {draw_trunc(x), draw_trunc(y)};
}

void line(const overlay &o, int x1, int y1, int x2, int y2, const gfx_color &c, float width) {
    draw_line(o.img, x1, y1, x2, y2, draw_style(c, width));
}

void way_polyline(const overlay &o, const map_way *w, const gfx_color &c, float width) {
    gfx_linestyle st = draw_style(c, width);
    for (int i = 1; i < w->p_cnt; i++) {
        draw_ipoint a = way_point(o, w->p[i - 1]);
        draw_ipoint b = way_point(o, w->p[i]);
        draw_lineway(o.img, a.x, a.y, b.x, b.y, st);
    }
}

void text(const overlay &o, int x, int y, const gfx_color &c, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void text(const overlay &o, int x, int y, const gfx_color &c, const char *fmt, ...) {
    char buf[STATUSLINE_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    gfx_img_draw_text(o.img, x, y, buf, c);
}

map_pos pen_geo() {
    map_pos p;
    draw_screen2geo(mousepos.x, mousepos.y, &p.lon, &p.lat);
    return p;
}

// The last search for the way under the pen. The answer depends only on the
// pen's position and the ways of its cell's block; a block that is the same
// allocation with the same fill holds the same ways, so the search of a
// frame with the same key would find the same way again.
struct pen_search {
    bool valid;
    map_pos p;
    const map_hash *mh;
    map_ipos cell;
    const uint8_t *free;
    int32_t wayscnt;
    long long id;
    unsigned short sid;
} last_search;

// The way under the pen, for this frame and the route display of the next.
void find_way_under_pen(const overlay &o) {
    map_pos p = pen_geo();
    // While a long job runs only cells already in memory may be used.
    map_hash *mh = map_hash_get(p.lon, p.lat, o.load);
    if (!mh) {
        mouse_over_way_id = 0;
        mouse_over_way_sid = 0;
        return;
    }
    pen_search &l = last_search;
    if (l.valid && l.p.lon == p.lon && l.p.lat == p.lat && l.mh == mh && l.cell.x == mh->pos.x &&
        l.cell.y == mh->pos.y && l.free == mh->free && l.wayscnt == mh->wayscnt) {
        mouse_over_way_id = l.id;
        mouse_over_way_sid = l.sid;
        return;
    }
    map_pos c;
    int64_t id = 0;
    uint16_t sid = 0;
    map_way_findclosest(&p, &c, nullptr, 0, &id, &sid);
    mouse_over_way_id = id;
    mouse_over_way_sid = sid;
    l = {true, p, mh, mh->pos, mh->free, mh->wayscnt, id, sid};
}

void pen_cross(const overlay &o) {
    const gfx_color &c = (mousebtn && mousebtnpresslongtime) ? color[1][2] : color[0][3];
    int mx = mousepos.x, my = mousepos.y;
    line(o, mx - MARK, my - MARK, mx + MARK, my + MARK, c, 2.0f);
    line(o, mx + MARK, my - MARK, mx - MARK, my + MARK, c, 2.0f);
}

void selection(const overlay &o) {
    if (!select_enabled)
        return;
    draw_ipoint s = to_screen(o, select_pos);
    line(o, s.x, s.y - MARK, s.x, s.y + MARK, color[9][3], 2.0f);
    line(o, s.x - MARK, s.y, s.x + MARK, s.y, color[9][3], 2.0f);
    text(o, 0, o.h - 32, color[0][3], "Select Distance:%g", map_getdistance(select_pos, pen_geo()));
}

void status_box(const overlay &o) {
    if (app_status == 0)
        return;
    draw_polygonstart();
    draw_polygonadd(o.cx - STATUSBOX_HALF, o.h - 32);
    draw_polygonadd(o.cx + STATUSBOX_HALF, o.h - 32);
    draw_polygonadd(o.cx + STATUSBOX_HALF, o.h - 10);
    draw_polygonadd(o.cx - STATUSBOX_HALF, o.h - 10);
    draw_polygonfinish(o.img, draw_style(color[0][3], 1.0f), color[2][3], 1);
    gfx_img_draw_text(o.img, o.cx - 98, o.h - 30, statusline_text, color[0][3]);
}

// The way under the pen in detail: its points, its nodes and the ways they
// lead to, and its fields beside the pen.
void debug_way(const overlay &o) {
    map_pos pen = pen_geo();
    map_hash *mh = map_hash_get(pen.lon, pen.lat, o.load);
    if (!mh)
        return;
    map_way *w = map_way_find(mh, mouse_over_way_id, mouse_over_way_sid);
    if (!w || w->type >= DRAW_TYPE_CNT || draw_type[w->type] != 1)
        return;
    // Looking up the linked ways below may load cells and so release this
    // block: keep what the text lines need, and find the way anew per node.
    map_ipos cell = mh->pos;
    int p_cnt = w->p_cnt, n_cnt = w->n_cnt, flags = w->flags, type = w->type;
    map_pos first = p_cnt > 0 ? w->p[0] : map_pos{0, 0};
    char name[MAP_W_NAMELEN], ref[MAP_W_NAMELEN];
    snprintf(name, sizeof name, "%s", w->name);
    snprintf(ref, sizeof ref, "%s", w->ref);
    float len = map_way_getlenght(w, -1, -1);

    way_polyline(o, w, color[5][3], 3.0f);
    for (int i = 0; i < p_cnt; i++) {
        draw_ipoint q = way_point(o, w->p[i]);
        int r = i == 0 ? MARK_FIRST : MARK;
        gfx_linestyle st = draw_style(i == 0 ? color[7][3] : color[3][3], 0.0f);
        draw_lineway(o.img, q.x - r, q.y, q.x + r, q.y, st);
        draw_lineway(o.img, q.x, q.y - r, q.x, q.y + r, st);
    }
    long long id = mouse_over_way_id;
    unsigned short sid = mouse_over_way_sid;
    for (int k = 0; k < n_cnt; k++) {
        mh = map_hash_geti(cell.x, cell.y, 0);
        w = mh ? map_way_find(mh, id, sid) : nullptr;
        if (!w || k >= w->n_cnt)
            break;
        map_waynode n = w->n[k];
        if (n.pnr < 0 || n.pnr >= w->p_cnt)
            continue;
        draw_ipoint a = to_screen(o, n.pos);
        draw_ipoint b = to_screen(o, w->p[n.pnr]);
        line(o, a.x, a.y, b.x, b.y, color[1][3], 0.0f);
        line(o, b.x - MARK, b.y - MARK, b.x + MARK, b.y + MARK, color[1][2], 0.0f);
        line(o, b.x + MARK, b.y - MARK, b.x - MARK, b.y + MARK, color[1][2], 0.0f);
        map_hash *to_mh = map_hash_get(n.pos.lon, n.pos.lat, o.load);
        map_way *to = to_mh ? map_way_find(to_mh, n.to_id, n.to_sid) : nullptr;
        if (to)
            way_polyline(o, to, color[5][1], 3.0f);
        else
            d_printf("can not find way. %g:%g   id:%lld subid:%d", n.pos.lon, n.pos.lat,
                     static_cast<long long>(n.to_id), n.to_sid);
    }
    int mx = mousepos.x, my = mousepos.y;
    map_ipos fc = map_pos2ipos(first);
    text(o, mx, my - 48, color[3][2], "ipos:%d,%d pcnt:%d ncnt:%d", cell.x, cell.y, p_cnt, n_cnt);
    text(o, mx, my - 36, color[3][2], "pos:%g,%g  ipos:%d,%d", first.lon, first.lat, fc.x, fc.y);
    text(o, mx, my - 24, color[3][2], "name:%s flags:%d type:%d", name, flags, type);
    text(o, mx, my - 12, color[3][2], "len:%g ref:%s", len, ref);
}

void debug_info(const overlay &o) {
    if (!(view_flags & DRAW_F_DEBUG))
        return;
    gfx_linestyle tick = draw_style(color[5][2], 1.0f);
    int w = o.w, h = o.h;
    gfx_img_draw_line(o.img, 1, 1, 6, 6, tick);
    gfx_img_draw_line(o.img, 1, h - 1, 6, h - 6, tick);
    gfx_img_draw_line(o.img, w - 1, h - 1, w - 6, h - 6, tick);
    gfx_img_draw_line(o.img, w - 1, 1, w - 6, 6, tick);
    ml_stats st;
    ml_get_stats(&st);
    text(o, 80, 40, color[0][3], "Scale:%g m/px", view_scale * 1000.0f);
    text(o, 80, 56, color[0][3], "mem: %d kB [%d]", st.bytes >> 10, st.blocks);
    debug_way(o);
    if (mouse_over_way_id != 0)
        text(o, mousepos.x, mousepos.y, color[3][2], "id:%lld:%d", mouse_over_way_id, mouse_over_way_sid);
}
} // namespace

void draw_gui_reset() {
    last_search = {};
}

void draw_gui_favorites() {
    if (!img_screen)
        return;
    overlay o{img_screen, draw_screensize.w, draw_screensize.h, draw_screensize.w / 2, draw_screensize.h / 2, 0};
    for (int i = 0; i < favorites_cnt; i++) {
        draw_ipoint p = to_screen(o, favorites[i].pos);
        if (p.x < 0 || p.x > img_screen->width || p.y < 0 || p.y > img_screen->height)
            continue;
        line(o, p.x - MARK, p.y - MARK, p.x + MARK, p.y + MARK, color[5][3], 2.0f);
        line(o, p.x + MARK, p.y - MARK, p.x - MARK, p.y + MARK, color[5][3], 2.0f);
    }
}

void draw_dashed_line(gfx_img *img, int x1, int y1, int x2, int y2, gfx_linestyle style, int dash) {
    if (!img || dash < 1)
        return;
    const double dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
    // Only the part that can reach the image is walked.
    const double reach = 2.0 * (img->width + img->height);
    if (len < 1.0 || len > 64.0 * reach)
        return;
    for (double t = 0; t < len; t += 2 * dash) {
        double e = std::min(t + dash, len);
        int ax = x1 + static_cast<int>(dx * t / len), ay = y1 + static_cast<int>(dy * t / len);
        int bx = x1 + static_cast<int>(dx * e / len), by = y1 + static_cast<int>(dy * e / len);
        gfx_img_draw_line(img, ax, ay, bx, by, style);
    }
}

void draw_gui() {
    if (!img_screen)
        return;
    int w = draw_screensize.w, h = draw_screensize.h;
    overlay o{img_screen, w, h, w / 2, h / 2, app_status == 0 ? MAP_HASH_F_LOAD : 0};
    if (draw_hook.route)
        draw_hook.route();
    draw_gui_favorites();
    draw_gui_gps();
    find_way_under_pen(o);
    pen_cross(o);
    selection(o);
    draw_scalebar(o.img, w, h);
    status_box(o);
    debug_info(o);
    if (draw_hook.gui)
        draw_hook.gui();
}
