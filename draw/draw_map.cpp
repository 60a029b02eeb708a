// The map image: areas, way outlines, way bodies with one-way arrows, then
// place and point-of-interest labels, drawn from the cached cells around the
// view centre into img_map, whose centre pixel shows the view centre.
#include "draw/draw_map.h"

#include "core/config.h"
#include "core/tracked_alloc.h"
#include "core/system.h"
#include "draw/draw.h"
#include "draw/draw_labels.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr double SCALE_DETAIL = 0.01;    // below: every point, every type, all labels
constexpr double SCALE_AREA_HALF = 0.1;  // below: large areas keep every second point
constexpr double SCALE_ARROWS = 0.004;   // below: one-way arrows
constexpr double SCALE_TOWNS = 0.05;     // below: places of type 2 are labelled
constexpr double SCALE_POI_ALL = 0.0015; // below: points of interest of every type
constexpr int AREA_THIN_MIN = 9;         // areas of this many points or fewer are never thinned
constexpr int ARROW_LEN = 3;             // pixels from the segment middle to tip and wings
constexpr long EMPTY_BITS_MAX = 8L * 1000000; // largest box whose empty cells are remembered, cells

// One drawing of the map image.
struct map_frame {
    gfx_img *img;
    int cx, cy; // the pixel of the view centre
    float s;    // km per pixel
    int load;   // load flag for the cell look-ups
    int x0, x1, y0, y1; // cell columns and rows, inclusive
    // One bit per cell of the box (nullptr: not kept): set for a cell known
    // to have no block, which every pass then skips. Set before the first
    // pass for the cells that can only come from the cache (no loading, or no
    // tile file) and are not in it, and by the first pass for cells that gave
    // no block. Nothing can give such a cell a block while the map is drawn.
    uint8_t *empty;
    long rows;
};

bool empty_bit(const map_frame &f, long bit) { return f.empty && (f.empty[bit >> 3] & (1 << (bit & 7))); }
void set_empty(const map_frame &f, long bit, bool on) {
    if (on)
        f.empty[bit >> 3] |= static_cast<uint8_t>(1 << (bit & 7));
    else
        f.empty[bit >> 3] &= static_cast<uint8_t>(~(1 << (bit & 7)));
}

// Marks the cells that only the cache could provide and that it does not hold.
void plan_cells(map_frame &f) {
    f.empty = nullptr;
    f.rows = f.y1 - f.y0 + 1;
    long cells = (f.x1 >= f.x0 && f.y1 >= f.y0) ? static_cast<long>(f.x1 - f.x0 + 1) * f.rows : 0;
    if (cells <= 0 || cells > EMPTY_BITS_MAX)
        return;
    size_t bytes = static_cast<size_t>((cells + 7) / 8);
    f.empty = static_cast<uint8_t *>(ml_malloc(bytes));
    if (!f.empty)
        return;
    ml_addinfo(f.empty, "drawmap");
    memset(f.empty, 0, bytes);
    int tx0 = f.x0 / MAP_LSHASHFACTOR, tx1 = f.x1 / MAP_LSHASHFACTOR;
    int ty0 = f.y0 / MAP_LSHASHFACTOR, ty1 = f.y1 / MAP_LSHASHFACTOR;
    for (int tx = tx0; tx <= tx1; tx++)
        for (int ty = ty0; ty <= ty1; ty++) {
            int cx0 = std::max(f.x0, tx * MAP_LSHASHFACTOR), cx1 = std::min(f.x1, tx * MAP_LSHASHFACTOR + MAP_LSHASHFACTOR - 1);
            int cy0 = std::max(f.y0, ty * MAP_LSHASHFACTOR), cy1 = std::min(f.y1, ty * MAP_LSHASHFACTOR + MAP_LSHASHFACTOR - 1);
            if (f.load) {
                char path[MAP_LS_FNAMELEN];
                map_ls_get_filename(path, sizeof path, cx0, cy0);
                if (map_ls_tile_present(path))
                    continue;
            }
            for (int x = cx0; x <= cx1; x++)
                for (int y = cy0; y <= cy1; y++)
                    set_empty(f, (x - f.x0) * f.rows + (y - f.y0), true);
        }
    for (int i = 0; i < mhash_max; i++) {
        const map_hash *mh = mhash ? mhash[i] : nullptr;
        if (mh && mh->pos.x >= f.x0 && mh->pos.x <= f.x1 && mh->pos.y >= f.y0 && mh->pos.y <= f.y1)
            set_empty(f, (mh->pos.x - f.x0) * f.rows + (mh->pos.y - f.y0), false);
    }
}

draw_ipoint to_image(const map_frame &f, map_pos p) {
    draw_ipoint d = draw_geo2screen(view_lon, view_lat, p.lon, p.lat);
    return {d.x + f.cx, d.y + f.cy};
}

// Way points are placed with the centre added before the truncation.
draw_ipoint way_point(const map_frame &f, map_pos p) {
    float x = static_cast<float>(f.cx) - map_lon2km(view_lon - p.lon, p.lat) / f.s;
    float y = static_cast<float>(f.cy) + map_lat2km(view_lat - p.lat) / f.s;
    return {draw_trunc(x), draw_trunc(y)};
}

bool type_visible(int index) { return index >= 0 && index < DRAW_TYPE_CNT && draw_type[index] == 1; }

template <typename F> void for_each_cell(const map_frame &f, F fn) {
    for (int x = f.x0; x <= f.x1; x++)
        for (int y = f.y0; y <= f.y1; y++) {
            long bit = (x - f.x0) * f.rows + (y - f.y0);
            if (empty_bit(f, bit))
                continue;
            map_hash *mh = map_hash_geti(x, y, f.load);
            if (mh)
                fn(mh);
            else if (f.empty)
                set_empty(f, bit, true);
        }
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
int utf8_length(const char *t) {
    int n = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(t); *c; c++)
        n += (*c & 0xc0) != 0x80;
    return n;
}

void oneway_arrow(const map_frame &f, draw_ipoint p, draw_ipoint c) {
    // A segment whose ends fall on one pixel has no direction to show.
    if (p.x == c.x && p.y == c.y)
        return;
    map_pos d = vec_one(map_pos{static_cast<float>(c.x - p.x), static_cast<float>(c.y - p.y)});
    map_pos t = vec_turn90(d);
    map_pos u = vec_mirror(t);
    map_pos m = {static_cast<float>((static_cast<long>(p.x) + c.x) / 2),
                 static_cast<float>((static_cast<long>(p.y) + c.y) / 2)};
    map_pos tip = vec_add(m, vec_mul(d, ARROW_LEN));
    map_pos w1 = vec_add(m, vec_mul(t, ARROW_LEN));
    map_pos w2 = vec_add(m, vec_mul(u, ARROW_LEN));
    gfx_linestyle st = draw_style(color[0][0], 1.0f);
    draw_line(f.img, draw_trunc(tip.lon), draw_trunc(tip.lat), draw_trunc(w1.lon), draw_trunc(w1.lat), st);
    draw_line(f.img, draw_trunc(tip.lon), draw_trunc(tip.lat), draw_trunc(w2.lon), draw_trunc(w2.lat), st);
}

// The way's line (full or through its junctions), with arrows when asked.
void way_line(const map_frame &f, const map_way *w, gfx_linestyle st, bool zoom, bool arrows) {
    if (w->p_cnt <= 0)
        return;
    bool full = draw_way_fulldetail(f.s);
    int cur = 0;
    draw_ipoint pc = way_point(f, w->p[0]);
    for (int nx = draw_way_next(w, cur, full); nx >= 0; nx = draw_way_next(w, cur, full)) {
        draw_ipoint pn = way_point(f, w->p[nx]);
        if (zoom)
            draw_lineway(f.img, pc.x, pc.y, pn.x, pn.y, st);
        else
            draw_line(f.img, pc.x, pc.y, pn.x, pn.y, st);
        if (arrows)
            oneway_arrow(f, pc, pn);
        cur = nx;
        pc = pn;
    }
}

// Short segments from each node's own position to the way point it belongs to.
void node_connectors(const map_frame &f, const map_way *w, gfx_linestyle st, bool body) {
    for (int k = 0; k < w->n_cnt; k++) {
        const map_waynode &n = w->n[k];
        if (n.pnr < 0 || n.pnr >= w->p_cnt) {
            if (body)
                d_printf("%s:%d wayid:%lld cway->n[n].pnr(%d) < cway->p_cnt(%d) doesn't match", __FILE_NAME__,
                         __LINE__, static_cast<long long>(w->id), n.pnr, w->p_cnt);
            continue;
        }
        draw_ipoint a = to_image(f, n.pos);
        draw_ipoint b = to_image(f, w->p[n.pnr]);
        if (body)
            draw_lineway(f.img, a.x, a.y, b.x, b.y, st);
        else
            draw_line(f.img, a.x, a.y, b.x, b.y, st);
    }
}

void draw_areas(const map_frame &f, map_hash *mh) {
    gfx_linestyle st = draw_style(color[1][2], 1.0f);
    for (map_area *a = mh->areas; a; a = a->next) {
        if (!type_visible(10 + a->type))
            continue;
        draw_polygonstart();
        for (int i = 0; i < a->p_cnt; i++) {
            if (!draw_area_keep(i, a->p_cnt, f.s))
                continue;
            draw_ipoint p = to_image(f, a->p[i]);
            draw_polygonadd(p.x, p.y);
        }
        draw_polygonfinish(f.img, st, a->type < DRAW_AREATYPE_CNT ? color_polygon[a->type] : color_bg, 0);
    }
}

void draw_outlines(const map_frame &f, map_hash *mh) {
    for (map_way *w = mh->ways; w; w = w->next) {
        if (w->id == 0 || !type_visible(w->type))
            continue;
        double width = draw_waystyle(w->type).width;
        gfx_linestyle st = draw_style(color[0][1], static_cast<float>(width * (0.005 / f.s) + 2.0));
        way_line(f, w, st, false, false);
        node_connectors(f, w, st, false);
    }
}

void draw_bodies(const map_frame &f, map_hash *mh) {
    for (map_way *w = mh->ways; w; w = w->next) {
        if (w->id == 0 || !type_visible(w->type) || (w->flags & 2))
            continue;
        const gfx_linestyle &st = draw_waystyle(w->type);
        bool arrows = (w->flags & 1) && static_cast<double>(f.s) < SCALE_ARROWS;
        way_line(f, w, st, true, arrows);
        node_connectors(f, w, st, true);
    }
}

// Places are labelled before points of interest, larger places first
// (type 0 city, 1 town, 2 village, ...), then points of interest by type; a
// point of interest's mark and name stand or fall together.
constexpr int LABEL_PRIO_POI = 100;

void draw_labels(const map_frame &f, map_hash *mh) {
    for (map_place *p = mh->places; p; p = p->next) {
        if (!draw_place_labelled(p->type, f.s) || !p->text[3])
            continue;
        draw_ipoint q = to_image(f, p->pos);
        draw_label_text t{q.x, q.y, p->text[3], p->type <= 2 ? color[0][3] : color[9][2]};
        draw_labels_add(p->type, &t, 1);
    }
    for (map_poi *p = mh->pois; p; p = p->next) {
        if (!draw_poi_shown(p->type, f.s))
            continue;
        draw_ipoint q = to_image(f, p->pos);
        const gfx_color &c = p->type == 6 ? color[7][3] : color[1][3];
        draw_label_text t[2] = {{q.x - 4, q.y - 4, p->type == 6 ? "C" : "?", c}, {0, 0, nullptr, c}};
        int n = 1;
        if (p->text[0] && p->text[0][0]) {
            int len = utf8_length(p->text[0]);
            t[1] = {q.x - 2 * len, q.y + 8, p->text[0], c};
            n = 2;
        }
        draw_labels_add(LABEL_PRIO_POI + p->type, t, n);
    }
}
} // namespace

bool draw_area_keep(int i, int cnt, float s) {
    double sd = s;
    if (sd < SCALE_DETAIL || cnt <= AREA_THIN_MIN || i == 0 || i == cnt - 1)
        return true;
    if (sd < SCALE_AREA_HALF)
        return i % 2 == 0;
    return i % 4 == 0;
}

bool draw_way_fulldetail(float s) { return static_cast<double>(s) < SCALE_DETAIL; }

int draw_way_next(const map_way *w, int cur, bool full) {
    if (full)
        return cur + 1 < w->p_cnt ? cur + 1 : -1;
    if (w->n_cnt <= 0 || cur >= w->p_cnt - 1)
        return -1;
    int best = -1;
    for (int k = 0; k < w->n_cnt; k++) {
        int pnr = w->n[k].pnr;
        if (pnr > cur && pnr < w->p_cnt && (best < 0 || pnr < best))
            best = pnr;
    }
    return best >= 0 ? best : w->p_cnt - 1;
}

bool draw_place_labelled(int type, float s) {
    double sd = s;
    return sd < SCALE_DETAIL || type == 0 || type == 1 || (type == 2 && sd < SCALE_TOWNS);
}

bool draw_poi_shown(int type, float s) {
    double sd = s;
    if (sd >= SCALE_DETAIL || type == 7)
        return false;
    return type == 0 || sd < SCALE_POI_ALL;
}

void draw_map() {
    if (!img_map)
        return;
    gfx_draw_rect(0, 0, 128, 16, color[1][2]);
    gfx_draw_text("DRAW_MAP..", 0, 0, color[0][3]);

    map_frame f;
    f.img = img_map;
    f.cx = img_map->width / 2;
    f.cy = img_map->height / 2;
    f.s = view_scale;
    f.load = app_status == 0 ? MAP_HASH_F_LOAD : 0;
    gfx_img_clear(img_map, color_bg);

    float lat_min = view_lat - map_km2lat(static_cast<float>(img_map->height) * f.s);
    float lon_min = view_lon - map_km2lon(static_cast<float>(img_map->width) * f.s, lat_min);
    float lat_max = view_lat + map_km2lat(static_cast<float>(img_map->height) * f.s);
    float lon_max = view_lon + map_km2lon(static_cast<float>(img_map->width) * f.s, lat_max);
    f.x0 = map_geo2igeo(lon_min);
    f.x1 = map_geo2igeo(lon_max);
    f.y0 = map_geo2igeo(lat_min);
    f.y1 = map_geo2igeo(lat_max);

    plan_cells(f);

    for_each_cell(f, [&f](map_hash *mh) { draw_areas(f, mh); });
    for_each_cell(f, [&f](map_hash *mh) { draw_outlines(f, mh); });
    for_each_cell(f, [&f](map_hash *mh) { draw_bodies(f, mh); });
    draw_labels_begin(f.img);
    for_each_cell(f, [&f](map_hash *mh) { draw_labels(f, mh); });
    draw_labels_end();
    ml_free(f.empty);

    img_map_pos = {view_lon, view_lat};
    img_map_scale = f.s;
}
