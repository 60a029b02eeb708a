// The chain a driver follows. The search keeps no predecessor of an entry;
// once it has reached the vehicle's way, the chain is the best legal drive
// the map holds from the vehicle's point on its way to the destination's
// point on its way: an A* search forward over states (way, entry point)
// along the node links, loading the cells it needs through the block cache,
// bounded by CHAIN_STATES_MAX states. Its cost is the length along the ways
// (shortest) or the drive time at each way's speed (fastest), plus a penalty
// for entering a way for destination traffic only; the estimate is the
// straight distance to the destination's point (at ROUTE_KMH_MAX for the
// fastest), which never exceeds the cost there, so the first arrival taken
// is the best. The rules of a car: ways closed to cars are not entered
// (except the vehicle's and the destination's own), a one-way way is driven
// from its entry point towards higher point numbers (round a closed one
// past its first point; along each piece, whatever its sid), a turn restriction
// of the rule file forbids its turn. A way left at the point it was entered
// at (a hop through it at one junction) is a turn from the way the drive
// came in on, so that such a hop cannot slip past the restrictions there,
// and it never leads back onto that way (no U-turns, neither at a junction
// nor where a way is cut at a cell border).
//
// Sections: cost and speeds - the search's tables - the search - laying the
// chain out - what is left of it.
#include "routing/routing.h"

#include "core/key_table.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "map/map_rules.h"
#include "routing/guidance.h"

#include <cstring>

int route_mode = ROUTE_MODE_SHORTEST;

namespace {

constexpr float CHAIN_HOP_KM = 1e-5f; // a hair more per change of way: of two equal drives the one with fewer ways

// ---------------------------------------------------------------- cost and speeds

// km/h by way class for a tile without a rule file (or a way it does not name).
int class_kmh(int type) {
    switch (type) {
    case MAP_WAY_MOTORWAY:
        return 90;
    case MAP_WAY_MAIN:
        return 60;
    case MAP_WAY_STREET:
        return 35;
    case MAP_WAY_SERVICE:
        return 20;
    default:
        return 25;
    }
}

// The cost of driving km on a way at kmh: km (shortest) or seconds (fastest).
float drive_cost(float km, float kmh) {
    return route_mode == ROUTE_MODE_FASTEST ? km * 3600.0f / kmh : km;
}

// The least cost of the straight distance km, the search's estimate.
float least_cost(float km) {
    return route_mode == ROUTE_MODE_FASTEST ? km * 3600.0f / ROUTE_KMH_MAX : km;
}

float dest_penalty() {
    return route_mode == ROUTE_MODE_FASTEST ? ROUTE_DEST_PENALTY_S : ROUTE_DEST_PENALTY_KM;
}

// ---------------------------------------------------------------- the search's tables

struct state_key {
    int way;
    int pnr;
    bool operator==(const state_key &o) const { return way == o.way && pnr == o.pnr; }
};
unsigned key_hash(const state_key &k) {
    return (static_cast<unsigned>(k.way) * 2654435761u) ^ (static_cast<unsigned>(k.pnr) * 40503u);
}

// A way met by the search.
struct met_way {
    int64_t id;
    uint16_t sid;
    uint8_t flags;
    map_pos pos; // inside the way's cell
    float kmh;
};

struct chain_state {
    int way;    // index into the met ways; -1 for the arrival at the destination point
    int pnr;    // entry point on that way
    float cost; // from the vehicle
    int parent; // state it was reached from; -1 for the start
    int via;    // point on the parent's way where the drive left it
    int done;
    int64_t from_id; // the way the drive came into this junction on (through hops at the entry point)
};

struct heap_item {
    float f;    // cost from the vehicle plus the estimate on to the destination (the heap's key)
    float cost; // cost from the vehicle when pushed
    int state;
};

// A growable array in one tracked block.
template <typename T> struct tarr {
    T *a = nullptr;
    int cnt = 0;
    int max = 0;
    void reserve(int need) {
        // Doubling from 256; an array past the block limit ends the process,
        // as an allocation failure of the search does.
        if (!ml_grow(&a, &max, need, max ? max : 256, nullptr)) {
            d_printf("%s:%d (%s) chain search array of %d entries too large", "routing", __LINE__, "route_make_chain",
                     need);
            errorexit(-1);
        }
    }
    void push(const T &v) {
        reserve(cnt + 1);
        a[cnt++] = v;
    }
    void release() {
        ml_free(a);
        a = nullptr;
        cnt = max = 0;
    }
};

void heap_push(tarr<heap_item> &hp, heap_item it) {
    hp.push(it);
    int i = hp.cnt - 1;
    while (i > 0) {
        int p = (i - 1) / 2;
        if (!(hp.a[i].f < hp.a[p].f))
            break;
        heap_item t = hp.a[i];
        hp.a[i] = hp.a[p];
        hp.a[p] = t;
        i = p;
    }
}

heap_item heap_pop(tarr<heap_item> &hp) {
    heap_item top = hp.a[0];
    hp.a[0] = hp.a[--hp.cnt];
    int i = 0;
    for (;;) {
        int l = 2 * i + 1, rr = l + 1, m = i;
        if (l < hp.cnt && hp.a[l].f < hp.a[m].f)
            m = l;
        if (rr < hp.cnt && hp.a[rr].f < hp.a[m].f)
            m = rr;
        if (m == i)
            break;
        heap_item t = hp.a[i];
        hp.a[i] = hp.a[m];
        hp.a[m] = t;
        i = m;
    }
    return top;
}

// ---------------------------------------------------------------- the search

struct chain_search {
    route_data *r;
    tarr<met_way> ways;
    key_table<rtkey> way_index{}; // (id, sid) -> index into ways
    tarr<chain_state> st;
    key_table<state_key> state_index{}; // (way, entry point) -> index into st
    tarr<heap_item> heap;
    tarr<map_waynode> nodes; // the expanded way's nodes (its block may go while the ways they lead to are looked up)
    tarr<float> along;       // km from the entry point to each node; -1 where it cannot be driven
    int dest = -1;           // met index of the destination's way
    int dest_pnr = 0;
    map_pos goal{0, 0};
};

// The index of a met way, entered when new (w is the way, found at pos).
int meet(chain_search &cs, const map_way *w, map_pos pos) {
    rtkey k{w->id, w->sid};
    int x = key_table_find(cs.way_index, k);
    if (x >= 0)
        return x;
    cs.ways.push(met_way{w->id, w->sid, w->flags, pos, static_cast<float>(route_way_kmh(w, pos))});
    x = cs.ways.cnt - 1;
    key_table_put(cs.way_index, k, x);
    return x;
}

// Reaches state (way, pnr) at cost from parent, leaving the parent's way at point via.
void reach(chain_search &cs, int way, int pnr, float cost, int parent, int via, int64_t from_id, map_pos at) {
    state_key k{way, pnr};
    int x = key_table_find(cs.state_index, k);
    if (x >= 0) {
        chain_state &s = cs.st.a[x];
        if (s.done || !(cost < s.cost))
            return;
        s.cost = cost;
        s.parent = parent;
        s.via = via;
        s.from_id = from_id;
    } else {
        cs.st.push(chain_state{way, pnr, cost, parent, via, 0, from_id});
        x = cs.st.cnt - 1;
        key_table_put(cs.state_index, k, x);
    }
    heap_push(cs.heap, heap_item{cost + least_cost(map_getdistance(at, cs.goal)), cost, x});
}

// Expands state si: the arrival when it is on the destination's way, and every node link its way may be left by.
void expand(chain_search &cs, int si) {
    const chain_state s = cs.st.a[si];
    const met_way mw = cs.ways.a[s.way];
    map_way *w = route_way_get(mw.pos, mw.id, mw.sid, MAP_HASH_F_LOAD);
    if (!w || !map_way_routable(w, route_way_is_end(cs.r, mw.id, mw.sid)))
        return;
    if (s.way == cs.dest) {
        float km = route_drive_len(w, s.pnr, cs.dest_pnr);
        if (km >= 0) {
            float c = s.cost + drive_cost(km, mw.kmh);
            cs.st.push(chain_state{-1, cs.dest_pnr, c, si, cs.dest_pnr, 0, mw.id});
            heap_push(cs.heap, heap_item{c, c, cs.st.cnt - 1});
        }
    }
    const int ncnt = w->n_cnt;
    cs.nodes.cnt = cs.along.cnt = 0;
    cs.nodes.reserve(ncnt);
    cs.along.reserve(ncnt);
    for (int i = 0; i < ncnt; i++) {
        const map_waynode &nd = w->n[i];
        // A link to a lower piece of a one-way way is taken too: driving
        // against the way is refused along each piece (route_drive_len), and
        // a roundabout mapped as one way and cut at cell borders closes from
        // its last piece to its first.
        bool ok = nd.pnr >= 0 && nd.pnr < w->p_cnt && !(nd.to_id == mw.id && nd.to_sid == mw.sid);
        cs.nodes.a[i] = nd;
        cs.along.a[i] = ok ? route_drive_len(w, s.pnr, nd.pnr) : -1.0f;
    }
    for (int i = 0; i < ncnt; i++) {
        if (cs.along.a[i] < 0)
            continue;
        const map_waynode nd = cs.nodes.a[i];
        // The looked-up way may load its cell and so release w's block: only copies are used from here on.
        map_way *w2 = route_way_get(nd.pos, nd.to_id, nd.to_sid, MAP_HASH_F_LOAD);
        if (!w2 || !map_way_routable(w2, route_way_is_end(cs.r, nd.to_id, nd.to_sid)))
            continue;
        const bool hop = s.parent >= 0 && nd.pnr == s.pnr;
        const int64_t from = hop ? s.from_id : mw.id;
        if (hop && w2->id == from)
            continue; // back onto the way the drive came in on: a U-turn
        if (w2->id != from && !map_rules_turn_allowed(map_rules_at(nd.pos), from, nd.pos, w2->id))
            continue;
        float c = s.cost + drive_cost(cs.along.a[i], mw.kmh) + least_cost(CHAIN_HOP_KM);
        if ((w2->flags & MAP_WF_DESTINATION) && !(mw.flags & MAP_WF_DESTINATION))
            c += dest_penalty();
        int x = meet(cs, w2, nd.pos);
        reach(cs, x, nd.to_pnr, c, si, nd.pnr, from, nd.pos);
    }
}

// The search from the vehicle's way to the destination's point: the index
// of the arrival state, or -1 when there is no legal drive (or the bound was reached).
int search(chain_search &cs) {
    route_data *r = cs.r;
    map_pos vpos, dpos;
    map_way *dw = route_way_near(r->dest, r->dest_id, r->dest_sid, &dpos);
    if (!dw)
        return -1;
    cs.dest_pnr = route_nearest_point(dw, r->dest_closest);
    cs.goal = dw->p[cs.dest_pnr];
    cs.dest = meet(cs, dw, dpos);
    map_way *vw = route_way_near(r->pos, r->onway_id, r->onway_sid, &vpos);
    if (!vw)
        return -1;
    int v = meet(cs, vw, vpos);
    int sv = route_nearest_point(vw, r->pos);
    reach(cs, v, sv, 0.0f, -1, -1, vw->id, vw->p[sv]);
    while (cs.heap.cnt > 0) {
        heap_item it = heap_pop(cs.heap);
        chain_state &s = cs.st.a[it.state];
        if (s.done || it.cost > s.cost)
            continue;
        s.done = 1;
        if (s.way < 0)
            return it.state;
        if (cs.st.cnt >= CHAIN_STATES_MAX) {
            d_printf("route: chain search bounded at %d states", cs.st.cnt);
            return -1;
        }
        expand(cs, it.state);
    }
    return -1;
}

// ---------------------------------------------------------------- laying the chain out

void lay_out(chain_search &cs, int arrival) {
    route_data *r = cs.r;
    int n = 0;
    for (int s = cs.st.a[arrival].parent; s >= 0; s = cs.st.a[s].parent)
        n++;
    rtchain &c = r->chain;
    if (!ml_grow(&c.list, &c.max, n, 0, nullptr)) {
        d_printf("%s:%d (%s) chain of %d ways too large", "routing", __LINE__, "route_make_chain", n);
        errorexit(-1);
    }
    c.cnt = n;
    c.len = 0.0f;
    c.time_s = 0.0f;
    int i = n - 1;
    int next = arrival;
    for (int s = cs.st.a[arrival].parent; s >= 0; s = cs.st.a[s].parent, i--) {
        const met_way &mw = cs.ways.a[cs.st.a[s].way];
        rtchainway &cw = c.list[i];
        cw.id = mw.id;
        cw.sid = mw.sid;
        cw.pos = mw.pos;
        cw.first = cs.st.a[s].pnr;
        cw.last = cs.st.a[next].via;
        map_way *cway = route_way_get(mw.pos, mw.id, mw.sid, MAP_HASH_F_LOAD);
        cw.len = cway ? route_drive_len(cway, cw.first, cw.last) : 0.0f;
        cw.time_s = cw.len * 3600.0f / mw.kmh;
        next = s;
    }
    r->route.cnt = 0;
    for (i = 0; i < n; i++) {
        const rtchainway &cw = c.list[i];
        rtway e{};
        e.id = cw.id;
        e.sid = cw.sid;
        e.pos = cw.pos;
        e.pnr = cw.first;
        e.cycle_check = -1;
        c.len += cw.len;
        c.time_s += cw.time_s;
        rtl_lifo_push(&r->route, &e);
    }
    r->chain_at = 0;
    r->off_fixes = 0;
}

} // namespace

const char *route_mode_name(int mode) {
    return mode == ROUTE_MODE_FASTEST ? "fastest" : "shortest";
}

int route_mode_parse(const char *s) {
    if (!strcmp(s, "shortest"))
        return ROUTE_MODE_SHORTEST;
    if (!strcmp(s, "fastest"))
        return ROUTE_MODE_FASTEST;
    return -1;
}

int route_way_kmh(const map_way *w, map_pos pos) {
    int kmh = map_rules_kmh(map_rules_at(pos), w->id);
    if (kmh <= 0)
        kmh = class_kmh(w->type);
    return kmh > ROUTE_KMH_MAX ? ROUTE_KMH_MAX : kmh;
}

const rtchain *route_get_chain() {
    return route ? &route->chain : nullptr;
}

int route_make_chain(route_data *r) {
    chain_search cs;
    cs.r = r;
    int arrival = search(cs);
    if (arrival >= 0) {
        lay_out(cs, arrival);
        // The guidance steps of the new chain.
        guide_build_chain(&r->chain, MAP_HASH_F_LOAD);
        d_printf("route: chain of %d ways, %g km, %g s, from %d states", r->chain.cnt,
                 static_cast<double>(r->chain.len), static_cast<double>(r->chain.time_s), cs.st.cnt);
    }
    key_table_free(cs.way_index);
    key_table_free(cs.state_index);
    cs.ways.release();
    cs.st.release();
    cs.heap.release();
    cs.nodes.release();
    cs.along.release();
    return arrival >= 0;
}

void route_remaining(const route_data *r, float *km, float *secs) {
    *km = 0.0f;
    *secs = 0.0f;
    const rtchain &c = r->chain;
    if (c.cnt == 0)
        return;
    int at = r->chain_at < 0 ? 0 : r->chain_at;
    for (int i = at; i < c.cnt; i++) {
        const rtchainway &cw = c.list[i];
        float part = cw.len, t = cw.time_s;
        if (i == at) {
            // From the vehicle's point on its chain way on.
            map_way *w = route_way_get(cw.pos, cw.id, cw.sid, MAP_HASH_F_LOAD);
            if (w) {
                int from = route_nearest_point(w, r->pos);
                float left = route_drive_len(w, from, cw.last);
                if (left >= 0 && left <= cw.len) {
                    t = cw.len > 0 ? t * left / cw.len : 0.0f;
                    part = left;
                }
            }
        }
        *km += part;
        *secs += t;
    }
}
