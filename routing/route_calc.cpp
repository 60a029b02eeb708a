// The route search: a best-first search over the way network from the way
// closest to the destination back to the way under the vehicle, one expansion
// per call of route_calc. Three open lists (main roads, secondary roads, the
// rest) are weighed against each other so that the search prefers the first
// class. The priority of an entry mixes its distance from the straight line
// vehicle - destination, its distance from the vehicle, the length travelled
// from the destination and the number of changes of road.
#include "routing/routing.h"

#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_hash.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The ways of the blocks met lately, by key: for each block an open-address
// table of its ways, cut from one pool in turn. A block that is the same
// allocation of the same cell with the same fill holds the same ways at the
// same places (a cell loads the same way every time), so its table stays good
// while the block does; any other block, even at the same address, is met
// anew. A block's table lies in one piece of the pool, written before it is
// read: a short run touches only the pages its blocks need.
constexpr int WAYINDEX_POOL = 1 << 17; // slots (1 MB), a power of two
constexpr int WAYINDEX_MIN = 16;       // slots of the smallest table
map_way *wayindex[WAYINDEX_POOL];      // nullptr: an empty slot
int wayindex_used = 0;                 // slots handed out since the last reset

unsigned key_hash(int64_t id, uint16_t sid) {
    uint64_t h =
        (static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(sid) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<unsigned>(h >> 40);
}

// The boxes of the routable ways of the blocks met lately, for the nearest
// way: per block its ways closed to nobody or to cars (they may be the start's
// or the destination's), in list order, with the box of each and of them all,
// cut from one pool as the way tables are. The nearest-way searches of one
// position after another (a fix, the destination) meet the same cells again.
constexpr int BOXPOOL = 1 << 16; // ways (2 MB)
struct way_box {
    map_way *w;
    map_way_box box;
    bool bounded; // false: no bound (map_way_box_of)
};
way_box boxpool[BOXPOOL];
int boxpool_used = 0; // entries handed out since the last reset

// Blocks met, by address: the way table and the boxes, each made when first
// needed.
constexpr int BLOCKSEEN_SIZE = 256; // a power of two
struct blockseen_entry {
    const map_hash *mh;
    map_ipos cell;
    const uint8_t *free;
    bool has_table; // the way table below is made
    int32_t at;     // first slot of the block's table in wayindex
    int32_t mask;   // slots - 1
    bool has_boxes; // the boxes below are made
    int32_t box_at; // first of the block's entries in boxpool
    int32_t box_cnt;
    map_way_box all;  // the box of every box of the block
    bool all_bounded; // false: some way gives no bound, or the block has none
} blockseen[BLOCKSEEN_SIZE];

// Set once a block was met: the tables start zeroed, and a reset of untouched
// ones (the one at start-up) need not write their pages.
bool caches_written = false;

// The entry of the block, emptied when it held another block (or this one
// with another fill).
blockseen_entry &block_entry(map_hash *mh) {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mh)) * 0x9E3779B97F4A7C15ull;
    blockseen_entry &b = blockseen[h >> 56 & (BLOCKSEEN_SIZE - 1)];
    if (!(b.mh == mh && b.cell.x == mh->pos.x && b.cell.y == mh->pos.y && b.free == mh->free)) {
        b = {};
        b.mh = mh;
        b.cell = mh->pos;
        b.free = mh->free;
        caches_written = true;
    }
    return b;
}

// Gives the block a table of its ways in b: true, or false when the pool
// cannot hold it (a block of more ways than the pool has slots).
bool index_block(blockseen_entry &b, map_hash *mh) {
    int n = 0;
    for (const map_way *w = mh->ways; w; w = w->next)
        n++;
    int size = WAYINDEX_MIN;
    while (size < 2 * n && size < WAYINDEX_POOL)
        size *= 2;
    if (size < 2 * n)
        return false;
    if (wayindex_used + size > WAYINDEX_POOL) {
        // The pool is used up: every table goes, and the pool starts again.
        for (blockseen_entry &e : blockseen)
            e.has_table = false;
        wayindex_used = 0;
    }
    map_way **t = wayindex + wayindex_used;
    memset(t, 0, sizeof(map_way *) * static_cast<size_t>(size));
    const unsigned mask = static_cast<unsigned>(size - 1);
    for (map_way *w = mh->ways; w; w = w->next)
        for (unsigned h = key_hash(w->id, w->sid) & mask;; h = (h + 1) & mask) {
            if (!t[h]) {
                t[h] = w;
                break;
            }
            // The first of two ways with one key is the one map_way_find returns.
            if (t[h]->id == w->id && t[h]->sid == w->sid)
                break;
        }
    b.has_table = true;
    b.at = wayindex_used;
    b.mask = size - 1;
    wayindex_used += size;
    return true;
}

// Gives the block the boxes of its routable ways in b: true, or false when
// the pool cannot hold them.
bool box_block(blockseen_entry &b, map_hash *mh) {
    int n = 0;
    for (const map_way *w = mh->ways; w; w = w->next)
        n += map_way_routable(w, 1) ? 1 : 0;
    if (n > BOXPOOL)
        return false;
    if (boxpool_used + n > BOXPOOL) {
        for (blockseen_entry &e : blockseen)
            e.has_boxes = false;
        boxpool_used = 0;
    }
    way_box *out = boxpool + boxpool_used;
    int k = 0;
    bool any = false, all_bounded = true;
    map_way_box all{};
    for (map_way *w = mh->ways; w; w = w->next) {
        if (!map_way_routable(w, 1))
            continue;
        way_box &e = out[k++];
        e.w = w;
        e.bounded = map_way_box_of(w, &e.box);
        if (!e.bounded) {
            all_bounded = false;
            continue;
        }
        if (!any)
            all = e.box;
        else
            map_way_box_add(&all, e.box);
        any = true;
    }
    b.has_boxes = true;
    b.box_at = boxpool_used;
    b.box_cnt = n;
    b.all = all;
    b.all_bounded = any && all_bounded;
    boxpool_used += n;
    return true;
}

map_way *find_way(map_pos p, int64_t id, uint16_t sid) {
    return route_way_get(p, id, sid, MAP_HASH_F_LOAD);
}

rtwaylist *open_list(route_data *r, int type) {
    if (type == 0)
        return &r->stack1;
    if (type == 1)
        return &r->stack2;
    return &r->stack3;
}

bool same_way(const rtway &a, int64_t id, uint16_t sid) {
    return a.id == id && a.sid == sid;
}

int key_where(route_data *r, int64_t id, uint16_t sid) {
    int v = key_table_find(r->keys, rtkey{id, sid});
    return v < 0 ? static_cast<int>(RTK_NONE) : v;
}

void key_set(route_data *r, int64_t id, uint16_t sid, int where) {
    key_table_put(r->keys, rtkey{id, sid}, where);
}

rtwaylist *list_of(route_data *r, int where) {
    switch (where) {
    case RTK_WAYS:
        return &r->ways;
    case RTK_STACK1:
        return &r->stack1;
    case RTK_STACK2:
        return &r->stack2;
    case RTK_STACK3:
        return &r->stack3;
    default:
        return nullptr;
    }
}

int where_of(const route_data *r, const rtwaylist *l) {
    if (l == &r->ways)
        return RTK_WAYS;
    if (l == &r->stack1)
        return RTK_STACK1;
    if (l == &r->stack2)
        return RTK_STACK2;
    return RTK_STACK3;
}

// Inserts into an open list and notes where the entry went (a full list refuses it).
void open_insert(route_data *r, rtwaylist *l, const rtway *e) {
    int before = l->cnt;
    rtl_addsorted(l, e);
    if (l->cnt > before)
        key_set(r, e->id, e->sid, where_of(r, l));
}

// Where the search holds an entry of the same way, as the lookup in ways, then
// the open list of the way's type, then stack3 finds it; the table says which
// list to look in. -1 when none holds it.
int held_index(route_data *r, const rtway *n, int type, rtwaylist **home) {
    if (r->keys.max == 0) {
        // Lists filled by hand, not by the search: look as the table would.
        int x;
        if ((x = rtl_find(&r->ways, n)) >= 0)
            *home = &r->ways;
        else if (type == 0 && (x = rtl_find(&r->stack1, n)) >= 0)
            *home = &r->stack1;
        else if (type == 1 && (x = rtl_find(&r->stack2, n)) >= 0)
            *home = &r->stack2;
        else if ((x = rtl_find(&r->stack3, n)) >= 0)
            *home = &r->stack3;
        return x;
    }
    rtwaylist *l = list_of(r, key_where(r, n->id, n->sid));
    *home = l;
    if (!l)
        return -1;
    if (l == &r->ways) {
        // Newest first: the way reached last is most often met again soon.
        for (int i = 0; i < l->cnt; i++)
            if (same_way(l->list[i], n->id, n->sid))
                return i;
        return -1;
    }
    return rtl_find(l, n);
}

// Takes the first entry of the list (from index 0) that names the vehicle's way.
int take_onway(route_data *r, rtwaylist *l, rtway *out) {
    // Lists the search filled say where the way waits; lists filled by hand are scanned.
    if (r->keys.max > 0 && list_of(r, key_where(r, r->onway_id, r->onway_sid)) != l)
        return 0;
    for (int i = 0; i < l->cnt; i++)
        if (same_way(l->list[i], r->onway_id, r->onway_sid)) {
            *out = l->list[i];
            rtl_delete(l, i);
            return 1;
        }
    return 0;
}

double last_prio(const rtwaylist &l) {
    return l.cnt > 0 ? static_cast<double>(l.list[l.cnt - 1].prio) : 0.0;
}

// Length of a vector in double, kept as float.
float len_d(map_pos v) {
    return static_cast<float>(sqrt(static_cast<double>(v.lon) * v.lon + static_cast<double>(v.lat) * v.lat));
}

// A copy of the nodes of the way being expanded, with room for one length per
// node: looking up the ways they lead to may load cells and so release the
// way's block. One tracked block, grown in steps of 64 nodes.
map_waynode *scratch_nodes(route_data *r, int cnt, float **lens) {
    constexpr size_t PER = sizeof(map_waynode) + sizeof(float);
    if (!ml_grow(&r->scratch, &r->scratch_max, (cnt + 63) / 64 * 64, 0, nullptr, PER)) {
        d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "route_checkway", static_cast<void *>(nullptr));
        errorexit(-1);
    }
    *lens = r->scratch ? reinterpret_cast<float *>(r->scratch + r->scratch_max) : nullptr;
    return r->scratch;
}

} // namespace

namespace {
// The segment lengths of the way measured last: the search and the chain ask
// for many stretches of one way in a row (one per node). Kept with a copy of
// the way's points, so that a way is known by what it is and not by where it
// lies: the lengths are those of these points whatever block holds them.
constexpr int SEGMEMO_MAX = 512; // points of the longest way kept
struct seg_memo {
    int cnt;                // points held; 0: none
    map_pos p[SEGMEMO_MAX]; // the way's points
    float seg[SEGMEMO_MAX]; // seg[i]: km from point i - 1 to point i (i >= 1)
} segmemo;

// The segment lengths of w, or nullptr for a way too long to be kept.
const float *seg_lengths(const map_way *w) {
    const int n = w->p_cnt;
    if (n < 1 || n > SEGMEMO_MAX)
        return nullptr;
    const size_t bytes = sizeof(map_pos) * static_cast<size_t>(n);
    if (segmemo.cnt == n && memcmp(segmemo.p, w->p, bytes) == 0)
        return segmemo.seg;
    memcpy(segmemo.p, w->p, bytes);
    segmemo.cnt = n;
    for (int i = 1; i < n; i++)
        segmemo.seg[i] = map_getdistance(w->p[i - 1], w->p[i]);
    return segmemo.seg;
}

// map_way_getlenght(w, a, b) from the kept segment lengths: the same sum in
// the same order, so the same float.
float way_len(const map_way *w, int a, int b) {
    const float *seg = seg_lengths(w);
    if (!seg)
        return map_way_getlenght(w, a, b);
    return map_way_sum_segments(w, a, b, [seg](int i) { return seg[i]; });
}
} // namespace

map_way *route_way_get(map_pos p, int64_t id, uint16_t sid, int load) {
    map_hash *mh = map_hash_get(p.lon, p.lat, load);
    if (!mh)
        return nullptr;
    blockseen_entry &b = block_entry(mh);
    if (!b.has_table && !index_block(b, mh))
        return map_way_find(mh, id, sid);
    map_way *const *t = wayindex + b.at;
    const unsigned mask = static_cast<unsigned>(b.mask);
    for (unsigned h = key_hash(id, sid) & mask; t[h]; h = (h + 1) & mask)
        if (t[h]->id == id && t[h]->sid == sid)
            return t[h];
    // Not in the block: map_way_find says so in the trace.
    return map_way_find(mh, id, sid);
}

void route_way_cache_reset() {
    segmemo.cnt = 0;
    if (!caches_written)
        return;
    memset(blockseen, 0, sizeof blockseen);
    wayindex_used = 0;
    boxpool_used = 0;
    caches_written = false;
}

int route_way_closed(const map_way *w) {
    return w->p_cnt > 2 && w->p[0].lon == w->p[w->p_cnt - 1].lon && w->p[0].lat == w->p[w->p_cnt - 1].lat;
}

float route_drive_len(const map_way *w, int from, int to) {
    if (!route_way_oneway(w) || from <= to)
        return way_len(w, from, to);
    if (route_way_closed(w))
        return way_len(w, from, w->p_cnt - 1) + way_len(w, 0, to);
    return -1.0f;
}

int route_way_is_end(const route_data *r, int64_t id, uint16_t sid) {
    return (id == r->dest_id && sid == r->dest_sid) || (id == r->onway_id && sid == r->onway_sid) ||
           (id == r->start_id && sid == r->start_sid);
}

int route_way_oneway(const map_way *w) {
    return (w->flags & ROUTE_F_ONEWAY) && !(w->flags & ROUTE_F_BOTHWAYS);
}

namespace {
// The cells within ROUTE_NEAR_KM of p, p's own first: their middles.
int near_cells(map_pos p, map_pos *out, int max) {
    const float cell_deg = 1.0f / MAP_HASH_DEGFACTOR;
    float wkm = map_lon2km(cell_deg, p.lat), hkm = map_lat2km(cell_deg);
    int nx = wkm > 0 ? static_cast<int>(ceilf(ROUTE_NEAR_KM / wkm)) : 1;
    int ny = hkm > 0 ? static_cast<int>(ceilf(ROUTE_NEAR_KM / hkm)) : 1;
    nx = nx < 1 ? 1 : (nx > 3 ? 3 : nx);
    ny = ny < 1 ? 1 : (ny > 3 ? 3 : ny);
    map_ipos c = map_pos2ipos(p);
    int n = 0;
    for (int ring = 0; ring <= (nx > ny ? nx : ny); ring++)
        for (int dx = -nx; dx <= nx; dx++)
            for (int dy = -ny; dy <= ny; dy++) {
                if ((dx < 0 ? -dx : dx) != ring && (dy < 0 ? -dy : dy) != ring)
                    continue;
                if ((dx < 0 ? -dx : dx) > ring || (dy < 0 ? -dy : dy) > ring || n >= max)
                    continue;
                int x = c.x + dx, y = c.y + dy;
                if (y < 0 || y >= MAP_IGEO_MAX)
                    continue;
                x = (x % MAP_IGEO_MAX + MAP_IGEO_MAX) % MAP_IGEO_MAX;
                out[n++] = map_pos{(x + 0.5f) * cell_deg - 180.0f, (y + 0.5f) * cell_deg - 180.0f};
            }
    return n;
}
constexpr int NEAR_CELLS_MAX = 49;
} // namespace

int route_findclosest(map_pos p, map_pos *c, char *name, int namelen, int64_t *id, uint16_t *sid) {
    map_pos cells[NEAR_CELLS_MAX];
    int n = near_cells(p, cells, NEAR_CELLS_MAX);
    float best = ROUTE_NEAR_KM;
    int found = 0;
    auto consider = [&](map_way *w) {
        map_pos cp;
        float d = map_way_getdistance(w, p, &cp);
        if (d < 0 || d > best || (found && d >= best))
            return;
        best = d;
        found = 1;
        if (c)
            *c = cp;
        if (name && namelen > 0)
            snprintf(name, static_cast<size_t>(namelen), "%s", w->name[0] ? w->name : w->ref);
        if (id)
            *id = w->id;
        if (sid)
            *sid = w->sid;
    };
    for (int k = 0; k < n; k++) {
        map_hash *mh = map_hash_get(cells[k].lon, cells[k].lat, MAP_HASH_F_LOAD);
        if (!mh)
            continue;
        blockseen_entry &b = block_entry(mh);
        if (!b.has_boxes && !box_block(b, mh)) {
            // More ways than the pool holds: each box is made on the way.
            for (map_way *w = mh->ways; w; w = w->next)
                if (map_way_routable(w, 1) && !(map_way_distance_bound(w, p) > best))
                    consider(w);
            continue;
        }
        // The box bound first: ways further than the best cannot replace it,
        // nor can a whole block (its box's bound is at most each way's, but
        // for rounding a millionth below).
        if (b.all_bounded && map_way_box_bound(b.all, p) * (1.0f - 1e-5f) > best)
            continue;
        for (int i = 0; i < b.box_cnt; i++) {
            const way_box &e = boxpool[b.box_at + i];
            if (!(e.bounded && map_way_box_bound(e.box, p) > best))
                consider(e.w);
        }
    }
    return found;
}

map_way *route_way_near(map_pos p, int64_t id, uint16_t sid, map_pos *cell) {
    map_pos cells[NEAR_CELLS_MAX];
    int n = near_cells(p, cells, NEAR_CELLS_MAX);
    for (int k = 0; k < n; k++)
        if (map_way *w = route_way_get(cells[k], id, sid, MAP_HASH_F_LOAD)) {
            if (cell)
                *cell = cells[k];
            return w;
        }
    return nullptr;
}

int route_nearest_point(const map_way *w, map_pos p) {
    int best = 0;
    float bd = -1.0f;
    for (int i = 0; i < w->p_cnt; i++) {
        float d = map_getdistance(w->p[i], p);
        if (bd < 0 || d < bd) {
            bd = d;
            best = i;
        }
    }
    return best;
}

int route_check_inside(route_data *r) {
    rtway key{};
    key.id = r->onway_id;
    key.sid = r->onway_sid;
    if (key.id == 0 || r->state != ROUTE_CALC)
        return 0;
    int i = rtl_find(&r->ways, &key);
    if (i < 0)
        return 0;
    d_printf("** routing: pos found inside ways go to the next step");
    rtl_lifo_push(&r->route, &r->ways.list[i]);
    r->state = ROUTE_OPTIMIZE;
    return 1;
}

int route_popstack(route_data *r, rtway *out) {
    rtwaylist *lists[3] = {&r->stack1, &r->stack2, &r->stack3};
    // Entries of priority 0 first, then the vehicle's way wherever it waits.
    for (rtwaylist *l : lists)
        if (l->cnt > 0 && l->list[l->cnt - 1].prio == 0.0f)
            return rtl_pop(l, out);
    for (rtwaylist *l : lists)
        if (take_onway(r, l, out))
            return 1;
    double p1 = last_prio(r->stack1), p2 = last_prio(r->stack2), p3 = last_prio(r->stack3);
    bool e1 = r->stack1.cnt > 0, e2 = r->stack2.cnt > 0, e3 = r->stack3.cnt > 0;
    int choice = 0;
    if (e1) {
        choice = 1;
        if (e2 && p1 / 2 > p2)
            choice = 2;
        if (e3 && !e2 && (p1 / 2) * 3 > p3)
            choice = 3;
        if (e3 && e2 && p2 / 3 > p3)
            choice = 3;
    } else if (e2) {
        choice = 2;
        if (e3 && p2 / 2 > p3)
            choice = 3;
    } else if (e3) {
        choice = 3;
    }
    if (!choice)
        return 0;
    return rtl_pop(lists[choice - 1], out);
}

int route_calc_way(route_data *r, const rtway *e, const map_way *w, rtway *n, const map_way *w2) {
    r->cycle++;
    n->cycle_calc = r->cycle;
    n->cycle_check = -1;
    const map_pos d = r->dest_vec;
    float m = 0.0f;
    float dist2pos = 0.0f;
    bool first = true;
    for (int j = 0; j < w2->n_cnt; j++) {
        int pnr = w2->n[j].pnr;
        if (pnr < 0 || pnr >= w2->p_cnt)
            continue; // a node off its way's points (damaged data) says nothing
        map_pos p = w2->p[pnr];
        map_pos a{map_lon2km(r->dest.lon - p.lon, p.lat), map_lat2km(r->dest.lat - p.lat)};
        map_pos rr = vec_normale(d, a);
        float c;
        bool same_side = (rr.lon <= 0 && d.lon <= 0) || (rr.lon >= 0 && d.lon >= 0) || (rr.lat <= 0 && d.lat <= 0) ||
                         (rr.lat >= 0 && d.lat >= 0);
        if (same_side && fabsf(rr.lon) <= fabsf(d.lon) && fabsf(rr.lat) <= fabsf(d.lat))
            c = len_d(vec_sub(a, rr));
        else
            c = len_d(a);
        float dd = map_getdistance(p, r->pos);
        if (r->closest_dist > dd || r->closest_dist < 0) {
            r->closest_dist = dd;
            r->closest_pos = w2->p[0];
        }
        if (first || c < m)
            m = c;
        if (first || dd < dist2pos)
            dist2pos = dd;
        first = false;
    }
    m = fabsf(m);
    n->dist2pos = dist2pos;
    n->deltadistr = n->dist2pos - e->dist2pos;
    int k = n->step - 1;
    float t = static_cast<float>(static_cast<double>(m) * 4.0 + 1.0);
    float q = n->dist2pos + 1.0f;
    float sum = t * t + q * q + n->dist2dest;
    float prio = static_cast<float>(static_cast<double>(sum) * (1.0 + k / 5.0));
    if (std::isinf(prio) || std::isnan(prio))
        prio = fabsf(e->prio) * 0.9f;
    if ((w2->n_cnt <= 2 && w2->p_cnt <= 1) || n->deltadistr == 0.0f || (w2->flags & ROUTE_F_PRIO0))
        prio = 0.0f;
    n->prio = prio;
    (void)w;
    return 1;
}

int route_checkway(route_data *r, rtway *e) {
    map_way *w = find_way(e->pos, e->id, e->sid);
    r->cycle++;
    e->cycle_check = r->cycle;
    if (!w) {
        d_printf("%s: could not find the way with id: %lld:%d at %f,%f", "route_checkway",
                 static_cast<long long>(e->id), e->sid, e->pos.lon, e->pos.lat);
        return 0;
    }
    if (!map_way_routable(w, route_way_is_end(r, w->id, w->sid)))
        return 0;
    // What the loop needs of the way: its block may be released by the look-ups below.
    const int64_t wid = w->id;
    const uint16_t wsid = w->sid;
    const bool oneway = route_way_oneway(w);
    const int limit = e->pnr;
    const bool closed = route_way_closed(w);
    char wref[MAP_W_NAMELEN];
    memcpy(wref, w->ref, sizeof wref);
    const int ncnt = w->n_cnt;
    float *lens = nullptr;
    map_waynode *nodes = scratch_nodes(r, ncnt, &lens);
    if (ncnt > 0)
        memcpy(nodes, w->n, sizeof(map_waynode) * static_cast<size_t>(ncnt));
    for (int i = 0; i < ncnt; i++)
        lens[i] = route_drive_len(w, nodes[i].pnr, limit);
    for (int i = 0; i < ncnt; i++) {
        const map_waynode nd = nodes[i];
        if (nd.to_id == wid && nd.to_sid == wsid)
            continue;
        const float len = lens[i];
        if (len < 0)
            continue; // behind the entry of a one-way way (only odd data gets here past the rules below)
        rtway n{};
        n.id = nd.to_id;
        n.sid = nd.to_sid;
        n.pos = nd.pos;
        n.pnr = nd.to_pnr;
        map_way *w2 = find_way(n.pos, n.id, n.sid);
        if (!w2)
            continue;
        if (oneway) {
            // A closed one-way way (a roundabout) leads round past its first
            // point: every node of it is on the way to the entry point.
            if (w2->id != wid && nd.pnr > limit && !closed)
                continue;
            if (w2->id == wid && wsid < w2->sid)
                continue;
        }
        if (w2->id == wid && w2->sid == wsid)
            continue;
        rtrl_addway(&r->refs, w2);
        n.step = (n.id == e->id || map_way_checkref(w2->ref, wref) > 0) ? e->step : e->step + 1;
        n.dist2dest = e->dist2dest + len;
        route_calc_way(r, e, nullptr, &n, w2);
        rtwaylist *home = nullptr;
        int x = held_index(r, &n, w2->type, &home);
        if (x >= 0) {
            const rtway &old = home->list[x];
            if (old.step < n.step)
                n.step = old.step;
            // On a one-way way an entry further along its points leads back to
            // every way a nearer entry does, and to more: it is kept whatever its
            // distance, and a nearer entry never replaces it. Otherwise the search
            // misses every route that reaches the way behind its first entry.
            const bool ow2 = route_way_oneway(w2) && n.pnr != old.pnr;
            if (ow2 ? n.pnr > old.pnr : (old.dist2dest > n.dist2dest || old.prio > n.prio)) {
                rtl_delete(home, x);
                key_set(r, n.id, n.sid, RTK_NONE);
            } else {
                continue;
            }
        }
        open_insert(r, open_list(r, w2->type), &n);
    }
    if (wid == r->onway_id && wsid == r->onway_sid) {
        d_printf("** routing: way found go to the next step");
        rtl_lifo_push(&r->route, e);
        rtl_debug(&r->route);
        r->state = ROUTE_OPTIMIZE;
    }
    return 1;
}

void route_calc(route_data *r) {
    rtway e;
    int res = route_popstack(r, &e);
    if (res) {
        r->steps++;
        key_set(r, e.id, e.sid, RTK_NONE);
        if (route_checkway(r, &e)) {
            int before = r->ways.cnt;
            rtl_fifo_push(&r->ways, &e);
            if (r->ways.cnt > before)
                key_set(r, e.id, e.sid, RTK_WAYS);
        }
        return;
    }
    if (r->state == ROUTE_INIT) {
        d_printf("route_calc: processing from destination way");
        memset(&e, 0, sizeof e);
        e.id = r->dest_id;
        e.sid = r->dest_sid;
        e.pos = r->dest;
        // The search enters the destination's way at its point nearest to the
        // destination, so that the chain ends there and not at point 0.
        e.pnr = 0;
        // The way may lie in a neighbouring cell: e.pos is then a position in that one.
        if (map_way *dw = route_way_near(r->dest, r->dest_id, r->dest_sid, &e.pos))
            e.pnr = route_nearest_point(dw, r->dest_closest);
        route_src.onway(&r->start_id, &r->start_sid);
        if (r->start_id == 0)
            return;
        rtl_lifo_push(&r->stack3, &e);
        key_set(r, e.id, e.sid, RTK_STACK3);
        r->state = ROUTE_CALC;
        return;
    }
    d_printf("something went very wrong. cannot find ways which are connected to this area. (state:%d res:%d)",
             r->state, res);
    r->state = ROUTE_ABORT;
}
