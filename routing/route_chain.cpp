// The chain a driver follows. The search keeps no predecessor of an entry;
// what it holds when it reaches the vehicle's way is the set of ways it has
// expanded or queued, a corridor from the destination to the vehicle. The
// chain is the shortest drive through that corridor, widened by the ways of
// the cells already in memory (the search loaded them; nothing more is read):
// an A* search forward from the vehicle's point on its way, over states (way,
// entry point), along the node links, with the straight distance to the
// destination's point as the estimate, and with the one-way rules of the
// search (a one-way way is driven from its entry point towards higher point
// numbers, round a closed one past its first point, and on to pieces of
// higher sid), ending at the destination's point on the destination's way.
// Each edge costs the length along the way from the entry point to the node
// that leaves it.
#include "routing/routing.h"

#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "routing/guidance.h"

#include <cstring>

namespace {

constexpr float CHAIN_HOP_KM = 1e-5f;

struct held_way {
    int64_t id;
    uint16_t sid;
    map_pos pos; // inside the way's cell
};

struct chain_state {
    int way;    // index into the held ways; -1 for the arrival at the destination point
    int pnr;    // entry point on that way
    float dist; // km from the vehicle
    int parent; // state it was reached from; -1 for the start
    int via;    // point on the parent's way where the drive left it
    int done;
};

struct heap_item {
    float dist; // km from the vehicle plus the straight distance on to the destination (the heap's key)
    float g;    // km from the vehicle when pushed
    int state;
};

// A growable array in one tracked block.
template <typename T> struct tarr {
    T *a = nullptr;
    int cnt = 0;
    int max = 0;
    void reserve(int need) {
        if (need <= max)
            return;
        int want = max ? max : 256;
        while (want < need)
            want *= 2;
        if (!ml_grow(&a, &max, want, 0, nullptr)) {
            d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "route_make_chain", static_cast<void *>(nullptr));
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

bool key_less(const held_way &x, const held_way &y) {
    return x.id < y.id || (x.id == y.id && x.sid < y.sid);
}

int held_find(const tarr<held_way> &h, int64_t id, uint16_t sid, int cnt) {
    int lo = 0, hi = cnt;
    held_way k{
        id, sid, {0, 0}
    };
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (key_less(h.a[mid], k))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < cnt && h.a[lo].id == id && h.a[lo].sid == sid ? lo : -1;
}

void sort_held(tarr<held_way> &h) {
    // Insertion sort on top of a shell gap sequence: no allocation, fine for the sizes a search holds.
    for (int gap = h.cnt / 2; gap > 0; gap = gap == 2 ? 1 : gap * 5 / 11) {
        for (int i = gap; i < h.cnt; i++) {
            held_way v = h.a[i];
            int j = i;
            while (j >= gap && key_less(v, h.a[j - gap])) {
                h.a[j] = h.a[j - gap];
                j -= gap;
            }
            h.a[j] = v;
        }
    }
}

void heap_push(tarr<heap_item> &hp, heap_item it) {
    hp.push(it);
    int i = hp.cnt - 1;
    while (i > 0) {
        int p = (i - 1) / 2;
        if (!(hp.a[i].dist < hp.a[p].dist))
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
        if (l < hp.cnt && hp.a[l].dist < hp.a[m].dist)
            m = l;
        if (rr < hp.cnt && hp.a[rr].dist < hp.a[m].dist)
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

// States by (way, entry point): an open-addressed table of state indices.
struct state_index {
    tarr<int> slots;
    int used = 0;
    static unsigned hash(int way, int pnr) {
        return (static_cast<unsigned>(way) * 2654435761u) ^ (static_cast<unsigned>(pnr) * 40503u);
    }
    int find(const tarr<chain_state> &st, int way, int pnr) const {
        if (slots.max == 0)
            return -1;
        unsigned mask = static_cast<unsigned>(slots.max - 1);
        for (unsigned i = hash(way, pnr) & mask;; i = (i + 1) & mask) {
            int s = slots.a[i];
            if (s < 0)
                return -1;
            if (st.a[s].way == way && st.a[s].pnr == pnr)
                return s;
        }
    }
    void insert(const tarr<chain_state> &st, int s) {
        if ((used + 1) * 2 > slots.max)
            rehash(st);
        place(st, s);
    }
    // Puts state s into the first free slot of its probe sequence (the table has room).
    void place(const tarr<chain_state> &st, int s) {
        unsigned mask = static_cast<unsigned>(slots.max - 1);
        unsigned i = hash(st.a[s].way, st.a[s].pnr) & mask;
        while (slots.a[i] >= 0)
            i = (i + 1) & mask;
        slots.a[i] = s;
        used++;
    }
    void rehash(const tarr<chain_state> &st) {
        int want = slots.max ? slots.max * 2 : 1024;
        ml_free(slots.a);
        slots.a = nullptr;
        slots.max = 0;
        slots.reserve(want);
        for (int i = 0; i < slots.max; i++)
            slots.a[i] = -1;
        used = 0;
        for (int s = 0; s < st.cnt; s++)
            if (st.a[s].way >= 0)
                place(st, s);
    }
};

// Ways added to the held ones while the chain is searched, by key: an
// open-addressed table of indices into the held array.
struct extra_index {
    tarr<int> slots;
    int used = 0;
    static unsigned hash(int64_t id, uint16_t sid) {
        uint64_t h =
            (static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(sid) * 0x2545F4914F6CDD1Dull);
        return static_cast<unsigned>(h >> 32);
    }
    int find(const tarr<held_way> &h, int64_t id, uint16_t sid) const {
        if (slots.max == 0)
            return -1;
        unsigned mask = static_cast<unsigned>(slots.max - 1);
        for (unsigned i = hash(id, sid) & mask;; i = (i + 1) & mask) {
            int x = slots.a[i];
            if (x < 0)
                return -1;
            if (h.a[x].id == id && h.a[x].sid == sid)
                return x;
        }
    }
    void insert(const tarr<held_way> &h, int x) {
        if ((used + 1) * 2 > slots.max) {
            int want = slots.max ? slots.max * 2 : 1024;
            tarr<int> old = slots;
            slots = tarr<int>{};
            slots.reserve(want);
            for (int i = 0; i < slots.max; i++)
                slots.a[i] = -1;
            used = 0;
            for (int i = 0; i < old.max; i++)
                if (old.a[i] >= 0)
                    put(h, old.a[i]);
            old.release();
        }
        put(h, x);
    }
    void put(const tarr<held_way> &h, int x) {
        unsigned mask = static_cast<unsigned>(slots.max - 1);
        unsigned i = hash(h.a[x].id, h.a[x].sid) & mask;
        while (slots.a[i] >= 0)
            i = (i + 1) & mask;
        slots.a[i] = x;
        used++;
    }
};

map_way *find_way(map_pos p, int64_t id, uint16_t sid) {
    return route_way_get(p, id, sid, MAP_HASH_F_LOAD);
}

void add_held(tarr<held_way> &h, const rtwaylist &l) {
    for (int i = 0; i < l.cnt; i++)
        h.push(held_way{l.list[i].id, l.list[i].sid, l.list[i].pos});
}

} // namespace

const rtchain *route_get_chain() {
    return route ? &route->chain : nullptr;
}

int route_make_chain(route_data *r) {
    tarr<held_way> held;
    add_held(held, r->ways);
    add_held(held, r->stack1);
    add_held(held, r->stack2);
    add_held(held, r->stack3);
    add_held(held, r->route);
    sort_held(held);
    int k = 0;
    for (int i = 0; i < held.cnt; i++)
        if (k == 0 || held.a[k - 1].id != held.a[i].id || held.a[k - 1].sid != held.a[i].sid)
            held.a[k++] = held.a[i];
    held.cnt = k;
    const int sorted_cnt = k;
    extra_index extra;

    int v = held_find(held, r->onway_id, r->onway_sid, sorted_cnt);
    int dw = held_find(held, r->dest_id, r->dest_sid, sorted_cnt);
    map_way *w = v >= 0 ? find_way(held.a[v].pos, held.a[v].id, held.a[v].sid) : nullptr;
    map_way *dway = dw >= 0 ? find_way(held.a[dw].pos, held.a[dw].id, held.a[dw].sid) : nullptr;
    if (!w || !dway) {
        held.release();
        return 0;
    }
    const int td = route_nearest_point(dway, r->dest_closest);
    const map_pos goal = dway->p[td];
    w = find_way(held.a[v].pos, held.a[v].id, held.a[v].sid);
    const int sv = w ? route_nearest_point(w, r->pos) : 0;

    tarr<chain_state> st;
    tarr<heap_item> hp;
    state_index idx;
    st.push(chain_state{v, sv, 0.0f, -1, -1, 0});
    idx.insert(st, 0);
    heap_push(hp, heap_item{0.0f, 0.0f, 0});
    int arrival = -1;
    while (hp.cnt > 0) {
        heap_item it = heap_pop(hp);
        chain_state s = st.a[it.state];
        if (s.done || it.g > s.dist)
            continue;
        st.a[it.state].done = 1;
        if (s.way < 0) {
            arrival = it.state;
            break;
        }
        const held_way hw = held.a[s.way];
        w = find_way(hw.pos, hw.id, hw.sid);
        if (!w || !route_type_routable(w->type))
            continue;
        const bool oneway = route_way_oneway(w);
        const float to_dest = s.way == dw ? route_drive_len(w, s.pnr, td) : -1.0f;
        if (to_dest >= 0) {
            float d = s.dist + to_dest;
            st.push(chain_state{-1, td, d, it.state, td, 0});
            heap_push(hp, heap_item{d, d, st.cnt - 1});
        }
        for (int i = 0; i < w->n_cnt; i++) {
            const map_waynode nd = w->n[i];
            if (nd.to_id == hw.id && nd.to_sid == hw.sid)
                continue;
            if (nd.pnr < 0 || nd.pnr >= w->p_cnt)
                continue;
            if (oneway && nd.to_id == hw.id && nd.to_sid < hw.sid)
                continue;
            const float along = route_drive_len(w, s.pnr, nd.pnr);
            if (along < 0)
                continue;
            int w2 = held_find(held, nd.to_id, nd.to_sid, sorted_cnt);
            if (w2 < 0) {
                w2 = extra.find(held, nd.to_id, nd.to_sid);
                if (w2 < 0) {
                    // A way the search did not reach, in a cell it has loaded.
                    map_way *x = route_way_get(nd.pos, nd.to_id, nd.to_sid, 0);
                    if (x && route_type_routable(x->type)) {
                        held.push(held_way{nd.to_id, nd.to_sid, nd.pos});
                        w2 = held.cnt - 1;
                        extra.insert(held, w2);
                    }
                }
            }
            if (w2 < 0)
                continue;
            // A hair more per change of way: of two drives of one length the one
            // with fewer ways wins (no hop onto a crossing way and straight back).
            float d = s.dist + along + CHAIN_HOP_KM;
            int x = idx.find(st, w2, nd.to_pnr);
            if (x >= 0) {
                if (st.a[x].done || !(d < st.a[x].dist))
                    continue;
                st.a[x].dist = d;
                st.a[x].parent = it.state;
                st.a[x].via = nd.pnr;
            } else {
                st.push(chain_state{w2, nd.to_pnr, d, it.state, nd.pnr, 0});
                x = st.cnt - 1;
                idx.insert(st, x);
            }
            // The straight distance on to the destination's point never
            // exceeds the drive there, so the first arrival taken is the shortest.
            heap_push(hp, heap_item{d + map_getdistance(nd.pos, goal), d, x});
        }
    }
    int ok = 0;
    if (arrival >= 0) {
        // Walk back from the arrival to the start, then lay the chain out in driving order.
        int n = 0;
        for (int s = st.a[arrival].parent; s >= 0; s = st.a[s].parent)
            n++;
        rtchain &c = r->chain;
        if (!ml_grow(&c.list, &c.max, n, 0, nullptr)) {
            d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "route_make_chain", static_cast<void *>(nullptr));
            errorexit(-1);
        }
        c.cnt = n;
        c.len = 0.0f;
        int i = n - 1;
        int next = arrival;
        for (int s = st.a[arrival].parent; s >= 0; s = st.a[s].parent, i--) {
            const held_way &hw = held.a[st.a[s].way];
            rtchainway &cw = c.list[i];
            cw.id = hw.id;
            cw.sid = hw.sid;
            cw.pos = hw.pos;
            cw.first = st.a[s].pnr;
            cw.last = st.a[next].via;
            map_way *cway = find_way(hw.pos, hw.id, hw.sid);
            cw.len = cway ? route_drive_len(cway, cw.first, cw.last) : 0.0f;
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
            rtl_lifo_push(&r->route, &e);
        }
        r->chain_at = 0;
        r->off_fixes = 0;
        // The guidance steps of the new chain.
        guide_build_chain(&c, MAP_HASH_F_LOAD);
        d_printf("route: chain of %d ways, %g km, from %d states", n, static_cast<double>(c.len), st.cnt);
        ok = 1;
    }
    idx.slots.release();
    extra.slots.release();
    hp.release();
    st.release();
    held.release();
    return ok;
}
