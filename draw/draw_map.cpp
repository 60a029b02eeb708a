// The map image: areas, way outlines, way bodies with one-way arrows, then
// place and point-of-interest labels, drawn from the cached cells around the
// view centre into img_map, whose centre pixel shows the view centre.
//
// Sections: the cells of the box (wrapping at +-180 degrees, stopping at the
// poles); the blocks of one drawing; culling by bounding box; the way plan
// (each way projected once for its outline and its body); the passes;
// draw_map.
#include "draw/draw_map.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "draw/draw.h"
#include "draw/draw_labels.h"
#include "draw/draw_scalebar.h"
#include "draw/draw_streets.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double SCALE_DETAIL = 0.01;    // below: every point, every type, all labels
constexpr double SCALE_AREA_HALF = 0.1;  // below: large areas keep every second point
constexpr double SCALE_ARROWS = 0.004;   // below: one-way arrows
constexpr double SCALE_TOWNS = 0.05;     // below: places of type 2 are labelled
constexpr double SCALE_POI_ALL = 0.0015; // below: points of interest of every type
constexpr int AREA_THIN_MIN = 9;         // areas of this many points or fewer are never thinned
constexpr int ARROW_LEN = 3;             // pixels from the segment middle to tip and wings
constexpr int TILE_COLS = 360;           // tile columns of the grid (one tile file per degree)
constexpr int TILE_ROWS = 360;           // tile rows as the grid counts them (from -180 degrees)
// Pixels added to every off-image test: more than the projection's rounding
// can move a point.
constexpr float CULL_MARGIN = 4.0f;
// Projected points and planned ways kept for one drawing (each buffer stays
// within the tracked allocator's block limit); ways past them are projected
// once per pass.
constexpr int PLAN_POINTS_MAX = 900000;
constexpr int PLAN_WAYS_MAX = 240000;

// ---------------------------------------------------------------------------
// The cells of the box

// The box of one drawing in grid cells. Columns are counted on past the edge
// of the grid (below 0 or from MAP_IGEO_MAX on) where the box crosses +-180
// degrees; such a column stands for the wrapped one, its objects moved by 360
// degrees. Rows stop at the poles.
struct cell_box {
    int x0, x1; // columns, inclusive, unwrapped
    int y0, y1; // rows, inclusive
};

int wrap_column(int xu) {
    return ((xu % MAP_IGEO_MAX) + MAP_IGEO_MAX) % MAP_IGEO_MAX;
}

// Degrees to add to the longitudes of the objects of unwrapped column xu.
float column_shift(int xu) {
    int turns = xu >= 0 ? xu / MAP_IGEO_MAX : -((MAP_IGEO_MAX - 1 - xu) / MAP_IGEO_MAX);
    return 360.0f * static_cast<float>(turns);
}

cell_box box_of(float lon_min, float lon_max, float lat_min, float lat_max) {
    cell_box b;
    b.y0 = map_geo2igeo(std::max(lat_min, -90.0f));
    b.y1 = map_geo2igeo(std::min(lat_max, 90.0f));
    // Inside the grid the columns are those of map_geo2igeo; past an edge the
    // count goes on. A box as wide as the earth or wider (or one whose width
    // the poles made meaningless) takes every column once, around the centre.
    float span = lon_max - lon_min;
    if (!(span >= 0.0f && span < 360.0f)) {
        int c = map_geo2igeo(view_lon);
        b.x0 = c - MAP_IGEO_MAX / 2;
        b.x1 = b.x0 + MAP_IGEO_MAX - 1;
        return b;
    }
    b.x0 = lon_min >= -180.0f ? map_geo2igeo(lon_min) : map_geo2igeo(lon_min + 360.0f) - MAP_IGEO_MAX;
    b.x1 = lon_max < 180.0f ? map_geo2igeo(lon_max) : map_geo2igeo(lon_max - 360.0f) + MAP_IGEO_MAX;
    if (b.x1 < b.x0)
        b.x1 = b.x0;
    if (b.x1 - b.x0 >= MAP_IGEO_MAX)
        b.x1 = b.x0 + MAP_IGEO_MAX - 1;
    return b;
}

// Which tiles of the box can give blocks: those with a tile file (while
// loading is allowed) and those with a block in the cache. Cells of other
// tiles are never asked for. Resident cells of tiles without a file are
// listed, sorted by column and row.
struct cell_plan {
    cell_box box;
    int load;
    int tx0, tcnt, ty0, trows; // tile columns (wrapped from tx0, tcnt of them) and rows
    uint8_t file[TILE_COLS * TILE_ROWS];
    map_ipos resident[MAP_HASH_MAX];
    int resident_cnt;
};
cell_plan cplan;

int tile_index(const cell_plan &p, int tx, int ty) {
    return ((tx - p.tx0 + TILE_COLS) % TILE_COLS) * p.trows + (ty - p.ty0);
}

void plan_tiles(cell_plan &p, const cell_box &b, int load) {
    p.box = b;
    p.load = load;
    p.ty0 = b.y0 / MAP_LSHASHFACTOR;
    p.trows = b.y1 / MAP_LSHASHFACTOR - p.ty0 + 1;
    p.tx0 = wrap_column(b.x0) / MAP_LSHASHFACTOR;
    int last = (wrap_column(b.x0) + (b.x1 - b.x0)) / MAP_LSHASHFACTOR; // unwrapped tile column of x1
    p.tcnt = std::min(TILE_COLS, last - p.tx0 + 1);
    if (p.trows > TILE_ROWS)
        p.trows = TILE_ROWS;
    for (int i = 0; i < p.tcnt; i++)
        for (int j = 0; j < p.trows; j++) {
            uint8_t has = 0;
            if (load) {
                int tx = (p.tx0 + i) % TILE_COLS, ty = p.ty0 + j;
                char path[MAP_LS_FNAMELEN];
                map_ls_get_filename(path, sizeof path, tx * MAP_LSHASHFACTOR, ty * MAP_LSHASHFACTOR);
                has = map_ls_tile_present(path) ? 1 : 0;
            }
            p.file[i * p.trows + j] = has;
        }
    p.resident_cnt = 0;
    for (int i = 0; i < mhash_max && mhash; i++) {
        const map_hash *mh = mhash[i];
        if (mh && mh->pos.y >= b.y0 && mh->pos.y <= b.y1 && p.resident_cnt < MAP_HASH_MAX)
            p.resident[p.resident_cnt++] = mh->pos;
    }
    std::sort(p.resident, p.resident + p.resident_cnt,
              [](const map_ipos &a, const map_ipos &c) { return a.x != c.x ? a.x < c.x : a.y < c.y; });
}

// Calls fn(x, y, shift) for every cell of the box that can give a block:
// column by column (ascending), row by row within a column (ascending), x
// wrapped into the grid and shift the degrees its objects move by.
template <typename F> void for_each_cell(const cell_plan &p, F fn) {
    const cell_box &b = p.box;
    for (int xu = b.x0; xu <= b.x1; xu++) {
        int x = wrap_column(xu);
        float shift = column_shift(xu);
        int tx = x / MAP_LSHASHFACTOR;
        const map_ipos *res =
            std::lower_bound(p.resident, p.resident + p.resident_cnt, map_ipos{x, b.y0},
                             [](const map_ipos &a, const map_ipos &c) { return a.x != c.x ? a.x < c.x : a.y < c.y; });
        const map_ipos *res_end = p.resident + p.resident_cnt;
        for (int ty = p.ty0; ty < p.ty0 + p.trows; ty++) {
            int r0 = std::max(b.y0, ty * MAP_LSHASHFACTOR),
                r1 = std::min(b.y1, ty * MAP_LSHASHFACTOR + MAP_LSHASHFACTOR - 1);
            if (p.file[tile_index(p, tx, ty)]) {
                for (int y = r0; y <= r1; y++)
                    fn(x, y, shift);
                while (res < res_end && res->x == x && res->y <= r1)
                    res++;
            } else {
                for (; res < res_end && res->x == x && res->y <= r1; res++)
                    if (res->y >= r0)
                        fn(x, res->y, shift);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The blocks of one drawing

// One drawing of the map image.
struct map_frame {
    gfx_img *img;
    int cx, cy; // the pixel of the view centre
    float s;    // km per pixel
    int load;   // load flag for the cell look-ups
    // The image's box in degrees for the culling tests, without the margin:
    // a point north of lat_n lies above the image, one south of lat_s below it.
    float lat_n, lat_s;
};

// A block and the longitude its objects are projected from (the view
// centre's, less the shift of its column).
struct block_ref {
    map_hash *mh;
    int x, y;
    float vlon;
};

// Growable tracked buffers that live from one drawing to the next.
template <typename T> struct buffer {
    T *v = nullptr;
    int cnt = 0;
    int cap = 0;
    const char *tag;
    // Room for n more; false when the limit would be passed.
    bool room(int n, int limit) {
        if (cnt + n <= cap)
            return true;
        if (cnt + n > limit)
            return false;
        int nc = std::max(cap * 2, 1024);
        while (nc < cnt + n)
            nc *= 2;
        nc = std::min(nc, limit);
        return ml_grow(&v, &cap, nc, 0, tag);
    }
    void release() {
        ml_free(v);
        v = nullptr;
        cnt = cap = 0;
    }
};

buffer<block_ref> blocks{.tag = "drawblk"};

// ---------------------------------------------------------------------------
// Culling by bounding box

// The bounding box of a run of positions; false when one of them is not a
// usable position (such a point lands somewhere unforeseeable and is never culled).
struct geo_box {
    float lon0, lon1, lat0, lat1;
};
bool box_add(geo_box *b, const map_pos *p, int n) {
    for (int i = 0; i < n; i++) {
        float lon = p[i].lon, lat = p[i].lat;
        if (!(std::fabs(lat) <= 90.0f) || !(std::fabs(lon) <= 540.0f))
            return false;
        b->lon0 = std::min(b->lon0, lon);
        b->lon1 = std::max(b->lon1, lon);
        b->lat0 = std::min(b->lat0, lat);
        b->lat1 = std::max(b->lat1, lat);
    }
    return true;
}
constexpr geo_box BOX_EMPTY = {1e9f, -1e9f, 1e9f, -1e9f};

// True when every point of the box lies more than margin pixels off the image
// on one side, so that nothing drawn from the points (lines up to 2 margin
// pixels wide included) can reach it.
bool box_misses(const map_frame &f, const block_ref &br, const geo_box &b, float margin) {
    if (b.lon0 > b.lon1)
        return true;
    float m = map_km2lat((margin + CULL_MARGIN) * f.s);
    if (b.lat0 > f.lat_n + m || b.lat1 < f.lat_s - m)
        return true;
    // East and west: the nearest a point of the box can come is at its
    // latitude farthest from the equator, where a degree is shortest.
    float far_lat = std::max(std::fabs(b.lat0), std::fabs(b.lat1));
    float mx = margin + CULL_MARGIN;
    if (b.lon0 > br.vlon && map_lon2km(b.lon0 - br.vlon, far_lat) / f.s > static_cast<float>(f.img->width - f.cx) + mx)
        return true;
    if (b.lon1 < br.vlon && map_lon2km(br.vlon - b.lon1, far_lat) / f.s > static_cast<float>(f.cx) + mx)
        return true;
    return false;
}

// The bounding boxes of a block's ways (their points and nodes) and areas,
// kept from one drawing to the next: a block that is the same allocation of
// the same cell with the same fill holds the same objects (the key of the
// pen's way search as well); draw_map_reset forgets them. A box of an object
// with a point that is no usable position covers everything, so that the
// object is never culled.
constexpr geo_box BOX_ALL = {-1e30f, 1e30f, -1e30f, 1e30f};
struct block_boxes {
    const map_hash *mh; // nullptr: a free entry
    map_ipos pos;
    const uint8_t *free;
    int32_t wayscnt, areascnt;
    long used; // drawing that used the entry last
    buffer<geo_box> ways{.tag = "drawwbox"};
    buffer<geo_box> areas{.tag = "drawabox"};
};
block_boxes box_cache[MAP_HASH_MAX];
long box_drawing = 0;

// The boxes of the block's ways and areas in list order; nullptr when they
// cannot be had (no memory), and the caller measures each object itself.
const block_boxes *boxes_of(const map_hash *mh) {
    block_boxes *lru = &box_cache[0];
    for (block_boxes &e : box_cache) {
        if (e.mh == mh && e.pos.x == mh->pos.x && e.pos.y == mh->pos.y && e.free == mh->free &&
            e.wayscnt == mh->wayscnt && e.areascnt == mh->areascnt) {
            e.used = box_drawing;
            return &e;
        }
        if (e.used < lru->used)
            lru = &e;
    }
    // The entry used longest ago (never one of this drawing: the cache has as many entries as blocks).
    block_boxes &e = *lru;
    e.mh = nullptr;
    e.ways.cnt = e.areas.cnt = 0;
    if (!e.ways.room(std::max(mh->wayscnt, 1), 1 << 24) || !e.areas.room(std::max(mh->areascnt, 1), 1 << 24))
        return nullptr;
    for (const map_way *w = mh->ways; w && e.ways.cnt < mh->wayscnt; w = w->next) {
        geo_box b = BOX_EMPTY;
        bool usable = box_add(&b, w->p, w->p_cnt);
        for (int k = 0; usable && k < w->n_cnt; k++)
            usable = box_add(&b, &w->n[k].pos, 1);
        e.ways.v[e.ways.cnt++] = usable ? b : BOX_ALL;
    }
    for (const map_area *a = mh->areas; a && e.areas.cnt < mh->areascnt; a = a->next) {
        geo_box b = BOX_EMPTY;
        e.areas.v[e.areas.cnt++] = box_add(&b, a->p, a->p_cnt) ? b : BOX_ALL;
    }
    e.mh = mh;
    e.pos = mh->pos;
    e.free = mh->free;
    e.wayscnt = mh->wayscnt;
    e.areascnt = mh->areascnt;
    e.used = box_drawing;
    return &e;
}

// ---------------------------------------------------------------------------
// Projection

draw_ipoint to_image(const map_frame &f, const block_ref &br, map_pos p) {
    draw_ipoint d = draw_geo2screen(br.vlon, view_lat, p.lon, p.lat);
    return {d.x + f.cx, d.y + f.cy};
}

// Way points are placed with the centre added before the truncation.
draw_ipoint way_point(const map_frame &f, const block_ref &br, map_pos p) {
    float x = static_cast<float>(f.cx) - map_lon2km(br.vlon - p.lon, p.lat) / f.s;
    float y = static_cast<float>(f.cy) + map_lat2km(view_lat - p.lat) / f.s;
    return {draw_trunc(x), draw_trunc(y)};
}

bool type_visible(int index) {
    return index >= 0 && index < DRAW_TYPE_CNT && draw_type[index] == 1;
}

// ---------------------------------------------------------------------------
// The way plan: the ways of the blocks that can reach the image, each with its
// line's vertices and its node connectors projected once for both passes.

struct way_plan {
    const map_way *w;
    float outline_w; // pixels
    int pt;          // first vertex in plan_points; -1: too many points, project while drawing
    int pt_cnt;      // vertices of the line
    int conn;        // first connector point (two per node that belongs to the way)
    const block_ref *br;
};
buffer<way_plan> plan{.tag = "drawplan"};
buffer<draw_ipoint> plan_points{.tag = "drawpts"};

float outline_width(const map_way *w, float s) {
    double width = draw_waystyle(w->type).width;
    return static_cast<float>(width * (0.005 / s) + 2.0);
}

// Plans the ways of the block; false when the plan is full.
bool plan_block(const map_frame &f, const block_ref &br) {
    bool full = draw_way_fulldetail(f.s);
    const block_boxes *bb = boxes_of(br.mh);
    int i = -1;
    for (const map_way *w = br.mh->ways; w; w = w->next) {
        i++;
        if (w->id == 0 || !type_visible(w->type))
            continue;
        float ow = outline_width(w, f.s);
        float bw = draw_lineway_width(draw_waystyle(w->type).width);
        geo_box b = BOX_EMPTY;
        bool usable = true;
        if (bb && i < bb->ways.cnt) {
            b = bb->ways.v[i];
        } else {
            usable = box_add(&b, w->p, w->p_cnt);
            for (int k = 0; usable && k < w->n_cnt; k++)
                usable = box_add(&b, &w->n[k].pos, 1);
        }
        // The widest pen of the way, and the arrows beside its segments.
        float reach = std::max(ow, bw) / 2.0f + 1.0f + ARROW_LEN;
        if (usable && box_misses(f, br, b, reach))
            continue;
        if (!plan.room(1, PLAN_WAYS_MAX))
            return false;
        way_plan &e = plan.v[plan.cnt++];
        e = way_plan{w, ow, -1, 0, -1, &br};
        int verts = 0;
        if (w->p_cnt > 0)
            for (int cur = 0; cur >= 0; cur = draw_way_next(w, cur, full))
                verts++;
        if (verts < 2)
            verts = 0;
        int conns = 0;
        for (int k = 0; k < w->n_cnt; k++)
            conns += w->n[k].pnr >= 0 && w->n[k].pnr < w->p_cnt;
        if (!plan_points.room(verts + 2 * conns, PLAN_POINTS_MAX))
            continue;
        e.pt = plan_points.cnt;
        e.pt_cnt = verts;
        if (verts)
            for (int cur = 0; cur >= 0; cur = draw_way_next(w, cur, full))
                plan_points.v[plan_points.cnt++] = way_point(f, br, w->p[cur]);
        e.conn = plan_points.cnt;
        for (int k = 0; k < w->n_cnt; k++) {
            const map_waynode &n = w->n[k];
            if (n.pnr < 0 || n.pnr >= w->p_cnt)
                continue;
            plan_points.v[plan_points.cnt++] = to_image(f, br, n.pos);
            plan_points.v[plan_points.cnt++] = to_image(f, br, w->p[n.pnr]);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The passes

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

// One segment of a way in the pen of its pass (see way_draw).
void segment(const map_frame &f, draw_ipoint a, draw_ipoint b, const gfx_linestyle &pen) {
    draw_line(f.img, a.x, a.y, b.x, b.y, pen);
}

// The way's line (full or through its junctions), with arrows when asked,
// then its node connectors; the body pass reports nodes that point past the way.
void way_draw(const map_frame &f, const way_plan &e, const gfx_linestyle &st, bool body, bool arrows) {
    const map_way *w = e.w;
    // The body is drawn as draw_lineway draws it: its width scaled once for all the segments.
    gfx_linestyle pen = st;
    if (body)
        pen.width = draw_lineway_width(st.width);
    if (e.pt >= 0) {
        const draw_ipoint *v = plan_points.v + e.pt;
        for (int i = 1; i < e.pt_cnt; i++) {
            segment(f, v[i - 1], v[i], pen);
            if (arrows)
                oneway_arrow(f, v[i - 1], v[i]);
        }
    } else if (w->p_cnt > 0) {
        bool full = draw_way_fulldetail(f.s);
        int cur = 0;
        draw_ipoint pc = way_point(f, *e.br, w->p[0]);
        for (int nx = draw_way_next(w, cur, full); nx >= 0; nx = draw_way_next(w, cur, full)) {
            draw_ipoint pn = way_point(f, *e.br, w->p[nx]);
            segment(f, pc, pn, pen);
            if (arrows)
                oneway_arrow(f, pc, pn);
            cur = nx;
            pc = pn;
        }
    }
    const draw_ipoint *c = e.pt >= 0 ? plan_points.v + e.conn : nullptr;
    // A connector that starts and ends on one of the line's own vertices is
    // the pen's disc there, which the segment ending at that vertex has
    // painted already in the same colour (its round end covers the disc row
    // by row); only the arrows, drawn since, could lie in it. With every
    // point a vertex, vertex pnr is the way's point pnr.
    const draw_ipoint *vert =
        e.pt >= 0 && e.pt_cnt >= 2 && e.pt_cnt == w->p_cnt && !arrows ? plan_points.v + e.pt : nullptr;
    for (int k = 0; k < w->n_cnt; k++) {
        const map_waynode &n = w->n[k];
        if (n.pnr < 0 || n.pnr >= w->p_cnt) {
            if (body)
                d_printf("%s:%d wayid:%lld cway->n[n].pnr(%d) < cway->p_cnt(%d) doesn't match", __FILE_NAME__, __LINE__,
                         static_cast<long long>(w->id), n.pnr, w->p_cnt);
            continue;
        }
        draw_ipoint a, b;
        if (c) {
            a = c[0];
            b = c[1];
            c += 2;
            if (vert && a.x == b.x && a.y == b.y && a.x == vert[n.pnr].x && a.y == vert[n.pnr].y)
                continue;
        } else {
            a = to_image(f, *e.br, n.pos);
            b = to_image(f, *e.br, w->p[n.pnr]);
        }
        segment(f, a, b, pen);
    }
}

void draw_outlines(const map_frame &f, int from, int to) {
    for (int i = from; i < to; i++) {
        const way_plan &e = plan.v[i];
        way_draw(f, e, draw_style(color[0][1], e.outline_w), false, false);
    }
}

void draw_bodies(const map_frame &f, int from, int to) {
    for (int i = from; i < to; i++) {
        const way_plan &e = plan.v[i];
        if (e.w->flags & 2)
            continue;
        bool arrows = (e.w->flags & 1) && static_cast<double>(f.s) < SCALE_ARROWS;
        way_draw(f, e, draw_waystyle(e.w->type), true, arrows);
    }
}

// True for a point on the border of its grid cell. Areas are cut at the
// cells' borders, and the pieces of neighbouring cells meet along them;
// thinning a piece's points there would cut its edge inwards and open a gap
// between the two, so border points are always kept.
bool on_cell_border(map_pos p) {
    constexpr float EPS = 1e-3f; // of a cell: about a metre
    float x = p.lon * MAP_HASH_DEGFACTOR, y = p.lat * MAP_HASH_DEGFACTOR;
    return std::fabs(x - std::round(x)) < EPS || std::fabs(y - std::round(y)) < EPS;
}

void draw_areas(const map_frame &f, const block_ref &br) {
    gfx_linestyle st = draw_style(color[1][2], 1.0f);
    const block_boxes *bb = boxes_of(br.mh);
    int nr = -1;
    for (map_area *a = br.mh->areas; a; a = a->next) {
        nr++;
        if (!type_visible(10 + a->type))
            continue;
        geo_box b = BOX_EMPTY;
        bool cached = bb && nr < bb->areas.cnt;
        bool usable = cached ? true : box_add(&b, a->p, a->p_cnt);
        if (cached)
            b = bb->areas.v[nr];
        if (usable && box_misses(f, br, b, 1.0f))
            continue;
        draw_polygonstart();
        for (int i = 0; i < a->p_cnt; i++) {
            if (!draw_area_keep(i, a->p_cnt, f.s) && !on_cell_border(a->p[i]))
                continue;
            draw_ipoint p = to_image(f, br, a->p[i]);
            draw_polygonadd(p.x, p.y);
        }
        draw_polygonfinish(f.img, st, a->type < DRAW_AREATYPE_CNT ? color_polygon[a->type] : color_bg, 0);
    }
}

// Places are labelled before points of interest, larger places first
// (type 0 city, 1 town, 2 village, ...), then points of interest by type; a
// point of interest's mark and name stand or fall together. Labels that
// cannot reach the image are passed over by the label collection.
constexpr int LABEL_PRIO_POI = 100;
static_assert(DRAW_STREET_PRIO + DRAW_WAYSTYLE_CNT < LABEL_PRIO_POI, "street names come before points of interest");

// With halos the label colours are held to their contrast against the halo;
// without, they are the palette's own.
gfx_color label_color(const gfx_color &c) {
    return draw_label_halo ? draw_label_color(c) : c;
}

// The street names of the planned ways, along their lines as drawn.
void draw_street_names_of(const map_frame &f, int from, int to) {
    if (!draw_street_names)
        return;
    for (int i = from; i < to; i++) {
        const way_plan &e = plan.v[i];
        if (e.pt >= 0 && e.pt_cnt >= 2 && draw_street_shown(e.w->type, f.s))
            draw_street_add(e.w, plan_points.v + e.pt, e.pt_cnt);
    }
}

// Starts the label collection: street names keep clear of the scale bar
// and of what other modules lay over the screen, where the screen's window
// of the map image lies now.
constexpr int KEEPOUT_MAX = 32;
void labels_begin(const map_frame &f) {
    int w = draw_screensize.w, h = draw_screensize.h;
    int ox = f.cx - w / 2, oy = f.cy - h / 2;
    draw_label_box keep[KEEPOUT_MAX];
    int n = draw_hook.label_keepout ? draw_hook.label_keepout(keep, KEEPOUT_MAX - 1) : 0;
    n = std::clamp(n, 0, KEEPOUT_MAX - 1);
    if (draw_scalebar_box(w, h, &keep[n]))
        n++;
    for (int i = 0; i < n; i++)
        keep[i] = {keep[i].x0 + ox, keep[i].y0 + oy, keep[i].x1 + ox, keep[i].y1 + oy};
    draw_labels_begin(f.img, keep, n);
    draw_streets_begin(f.img->width, f.img->height, ox, oy, ox + w, oy + h);
}

void draw_labels(const map_frame &f, const block_ref &br) {
    for (map_place *p = br.mh->places; p; p = p->next) {
        if (!draw_place_labelled(p->type, f.s) || !p->text[3])
            continue;
        draw_ipoint q = to_image(f, br, p->pos);
        draw_label_text t{q.x, q.y, p->text[3], label_color(p->type <= 2 ? color[0][3] : color[9][2])};
        draw_labels_add(DRAW_LABEL_PLACE, p->type, &t, 1);
    }
    for (map_poi *p = br.mh->pois; p; p = p->next) {
        if (!draw_poi_shown(p->type, f.s))
            continue;
        draw_ipoint q = to_image(f, br, p->pos);
        const gfx_color c = label_color(p->type == 6 ? color[7][3] : color[1][3]);
        draw_label_text t[2] = {
            {q.x - 4, q.y - 4, p->type == 6 ? "C" : "?", c},
            {0,       0,       nullptr,                  c}
        };
        int n = 1;
        if (p->text[0] && p->text[0][0]) {
            int len = utf8_count(p->text[0]);
            t[1] = {q.x - 2 * len, q.y + 8, p->text[0], c};
            n = 2;
        }
        draw_labels_add(DRAW_LABEL_POI, LABEL_PRIO_POI + p->type, t, n);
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

bool draw_way_fulldetail(float s) {
    return static_cast<double>(s) < SCALE_DETAIL;
}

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

void draw_map_forget() {
    for (block_boxes &e : box_cache)
        e.mh = nullptr;
}

void draw_map_reset() {
    for (block_boxes &e : box_cache) {
        e.ways.release();
        e.areas.release();
        e.mh = nullptr;
        e.used = 0;
    }
    box_drawing = 0;
    blocks.release();
    plan.release();
    plan_points.release();
}

void draw_map_box(float *lon_min, float *lon_max, float *lat_min, float *lat_max, int w2, int h2) {
    float s = view_scale;
    *lat_min = view_lat - map_km2lat(static_cast<float>(h2) * s);
    *lat_max = view_lat + map_km2lat(static_cast<float>(h2) * s);
    // Past a pole the east-west extent is taken at the pole.
    *lon_min = view_lon - map_km2lon(static_cast<float>(w2) * s, std::max(*lat_min, -90.0f));
    *lon_max = view_lon + map_km2lon(static_cast<float>(w2) * s, std::min(*lat_max, 90.0f));
}

int draw_map_count_cells(float lon_min, float lon_max, float lat_min, float lat_max) {
    plan_tiles(cplan, box_of(lon_min, lon_max, lat_min, lat_max), 0);
    int n = 0;
    for_each_cell(cplan, [&n](int x, int y, float) { n += map_hash_geti(x, y, 0) != nullptr; });
    return n;
}

void draw_map() {
    if (!img_map)
        return;
    // The progress box goes on the window itself and is shown at once: the
    // frame composed after the drawing covers it.
    gfx_draw_rect(0, 0, 128, 16, color[1][2]);
    gfx_draw_text("DRAW_MAP..", 0, 0, color[0][3]);
    gfx_draw_show();

    map_frame f;
    f.img = img_map;
    f.cx = img_map->width / 2;
    f.cy = img_map->height / 2;
    f.s = view_scale;
    f.load = app_status == 0 ? MAP_HASH_F_LOAD : 0;
    f.lat_n = view_lat + map_km2lat(static_cast<float>(f.cy) * f.s);
    f.lat_s = view_lat - map_km2lat(static_cast<float>(img_map->height - f.cy) * f.s);
    gfx_img_clear(img_map, color_bg);
    box_drawing++;

    float lon_min, lon_max, lat_min, lat_max;
    draw_map_box(&lon_min, &lon_max, &lat_min, &lat_max, img_map->width, img_map->height);
    plan_tiles(cplan, box_of(lon_min, lon_max, lat_min, lat_max), f.load);

    // The blocks are looked up once. When all of them fit the cache and are
    // still there after the last look-up, the passes share them; otherwise
    // (a box with more blocks than the cache holds) every pass looks its
    // cells up again, as the cache may have dropped the first ones.
    blocks.cnt = 0;
    bool shared = true;
    for_each_cell(cplan, [&f, &shared](int x, int y, float shift) {
        if (!shared)
            return;
        map_hash *mh = map_hash_geti(x, y, f.load);
        if (!mh)
            return;
        if (blocks.cnt >= MAP_HASH_MAX || !blocks.room(1, MAP_HASH_MAX)) {
            shared = false;
            return;
        }
        blocks.v[blocks.cnt++] = block_ref{mh, x, y, view_lon - shift};
    });
    for (int i = 0; shared && i < blocks.cnt; i++)
        shared = map_hash_geti(blocks.v[i].x, blocks.v[i].y, 0) == blocks.v[i].mh;

    auto each_block = [&f, shared](auto fn) {
        if (shared) {
            for (int i = 0; i < blocks.cnt; i++)
                fn(blocks.v[i]);
            return;
        }
        for_each_cell(cplan, [&f, &fn](int x, int y, float shift) {
            map_hash *mh = map_hash_geti(x, y, f.load);
            if (mh)
                fn(block_ref{mh, x, y, view_lon - shift});
        });
    };
    // The ways of one block at a time, planned for one pass.
    auto ways_by_block = [&f, &each_block](bool body) {
        each_block([&f, body](const block_ref &br) {
            plan.cnt = plan_points.cnt = 0;
            if (!plan_block(f, br))
                d_printf("%s:%d draw_map: cell %d,%d has more ways than the plan holds", __FILE_NAME__, __LINE__, br.x,
                         br.y);
            if (body)
                draw_bodies(f, 0, plan.cnt);
            else
                draw_outlines(f, 0, plan.cnt);
        });
    };

    each_block([&f](const block_ref &br) { draw_areas(f, br); });
    bool planned = shared;
    if (shared) {
        plan.cnt = plan_points.cnt = 0;
        for (int i = 0; planned && i < blocks.cnt; i++)
            planned = plan_block(f, blocks.v[i]);
    }
    if (planned) {
        draw_outlines(f, 0, plan.cnt);
        draw_bodies(f, 0, plan.cnt);
        labels_begin(f);
        draw_street_names_of(f, 0, plan.cnt);
    } else {
        // More blocks than the plan holds: no street names (only boxes far
        // larger than a screen at the scales that show them come here).
        ways_by_block(false);
        ways_by_block(true);
        labels_begin(f);
    }
    each_block([&f](const block_ref &br) { draw_labels(f, br); });
    draw_labels_end();

    img_map_pos = {view_lon, view_lat};
    img_map_scale = f.s;
}
