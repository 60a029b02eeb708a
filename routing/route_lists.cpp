// The routing state and its work lists: the open lists kept in descending
// priority (the best entry last), the list of expanded ways (newest first),
// the route list, and the table that groups the ways met by the search under
// their reference names. All arrays are blocks of the tracked allocator.
#include "routing/routing.h"

#include "core/system.h"
#include "core/tracked_alloc.h"

#include <cstdio>
#include <cstring>

// Holds the working data of a route search and owns its memory. route_alloc builds the state and
// route_free takes it apart; in between, pushes go through rtl_room, which grows the block or
// refuses the entry, and rtl_pop takes from the end, where nothing has to shift. A way's reference
// text goes through rtrl_addway, which cuts it into names, to rtrl_addwayname, which files the way
// under each name in a group of linked ways. Growing can move a block, so pointers into a list
// hold only until the next push.
route_data *route = nullptr;

namespace {

// Makes room for one more entry: grows by RTL_GROW when cnt + 1 >= max. At
// RTL_MAX the list is full: the entry is refused (0) and the list marked, so
// that the search can end instead of the allocator ending the process.
int rtl_room(rtwaylist *l) {
    // Growth starts one slot early: with max 10 an entry at cnt 8 goes straight in, and one at cnt
    // 9 grows the block first.
    if (l->cnt + 1 < l->max)
        return 1;
    int want = l->max + RTL_GROW;
    if (want > RTL_MAX) {
        // The block can grow no further, but its last free slots are still used before anything is
        // refused.
        if (l->cnt < l->max)
            return 1;
        // The flag keeps the trace to one line per filling, however many entries are refused after
        // it.
        if (!l->full)
            d_printf("%s:%d (%s) list full at %d entries", "routing", __LINE__, "rtl_room", l->cnt);
        l->full = 1;
        return 0;
    }
    rtl_realloc(l, want);
    return 1;
}

} // namespace

// With a null r a new state is made; an existing one keeps its entries as far as they fit the new
// sizes. The route list gets no block here, since rtl_room can create one on the first push.
route_data *route_alloc(route_data *r, int ways_max, int stack_max) {
    d_printf("route alloc: %p max:%d ig:%d sel:%d st:%d", static_cast<void *>(r), ways_max, stack_max, 0, 0);
    if (!r) {
        d_printf("route alloc: new alloc");
        r = static_cast<route_data *>(ml_malloc(sizeof(route_data)));
        if (!r) {
            d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "route_alloc", static_cast<void *>(r));
            errorexit(-1);
        }
        // Zeroed lists have a null block and cnt 0, which is how rtl_realloc below knows to
        // allocate rather than resize.
        memset(r, 0, sizeof *r);
        ml_addinfo(r, "route");
    }
    if (r->refs.max < RTREF_GROW)
        rtrlrefs_alloc(&r->refs, RTREF_GROW);
    rtl_realloc(&r->ways, ways_max);
    rtl_realloc(&r->stack1, stack_max);
    rtl_realloc(&r->stack2, stack_max);
    rtl_realloc(&r->stack3, stack_max);
    return r;
}

// The blocks hanging off the state go first, since their pointers are lost with it. The global
// route is not cleared, so a caller that frees it must reset it, as route_run does.
void route_free(route_data *r) {
    if (!r)
        return;
    d_printf("route free: %p", static_cast<void *>(r));
    rtrlrefs_alloc(&r->refs, 0);
    rtl_realloc(&r->ways, 0);
    rtl_realloc(&r->stack1, 0);
    rtl_realloc(&r->stack2, 0);
    rtl_realloc(&r->stack3, 0);
    rtl_realloc(&r->route, 0);
    ml_free(r->chain.list);
    key_table_free(r->keys);
    ml_free(r->scratch);
    ml_free(r);
}

void rtl_realloc(rtwaylist *l, int max) {
    d_printf("realloc: %p, size:%d neu:%d", static_cast<void *>(l->list), l->max, max);
    if (max <= 0) {
        if (l->list)
            ml_free(l->list);
        l->list = nullptr;
        l->max = 0;
        l->cnt = 0;
        l->full = 0;
        return;
    }
    void *p = l->list ? ml_realloc(l->list, sizeof(rtway) * static_cast<size_t>(max))
                      : ml_malloc(sizeof(rtway) * static_cast<size_t>(max));
    if (!p) {
        d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "rtl_realloc", p);
        errorexit(-1);
    }
    l->list = static_cast<rtway *>(p);
    l->max = max;
    // Shrinking cuts off the tail, which in an open list is where the best entries are.
    if (l->cnt > max)
        l->cnt = max;
    if (max < RTL_MAX)
        l->full = 0;
}

// Every index already held into the list moves up by one. The entry must not lie in the list's own
// block, which may move or shift before the copy.
void rtl_fifo_push(rtwaylist *l, const rtway *e) {
    if (!rtl_room(l))
        return;
    memmove(l->list + 1, l->list, sizeof(rtway) * static_cast<size_t>(l->cnt));
    l->list[0] = *e;
    l->cnt++;
}

void rtl_lifo_push(rtwaylist *l, const rtway *e) {
    if (!rtl_room(l))
        return;
    l->list[l->cnt++] = *e;
}

// On an open list this yields the entry with the smallest prio value, and the newest among equals.
// An empty list returns 0 and leaves out untouched.
int rtl_pop(rtwaylist *l, rtway *out) {
    if (l->cnt <= 0) {
        d_printf("ERROR: rtl_pop() cnt==0");
        return 0;
    }
    *out = l->list[--l->cnt];
    return 1;
}

void rtl_addsorted(rtwaylist *l, const rtway *e) {
    if (!rtl_room(l))
        return;
    // The list is in descending prio: the new entry goes before the first one
    // of lower prio, i.e. behind every entry of greater or equal prio. Binary
    // search for that place gives the same index as the scan from 0.
    int lo = 0, hi = l->cnt;
    // With prios 9, 5, 5, 2 and a new 5, mid 2 moves lo to 3, mid 3 moves hi to 3, and the entry
    // lands at index 3, just before the 2.
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (l->list[mid].prio < e->prio)
            hi = mid;
        else
            lo = mid + 1;
    }
    memmove(l->list + lo + 1, l->list + lo, sizeof(rtway) * static_cast<size_t>(l->cnt - lo));
    l->list[lo] = *e;
    l->cnt++;
}

void rtl_delete(rtwaylist *l, int i) {
    if (i < 0 || i >= l->cnt)
        return;
    memmove(l->list + i, l->list + i + 1, sizeof(rtway) * static_cast<size_t>(l->cnt - i - 1));
    l->cnt--;
}

// Compares id and sid only, not the entry's point or prio; of duplicates the one nearest the end
// is returned.
int rtl_find(const rtwaylist *l, const rtway *e) {
    for (int i = l->cnt - 1; i >= 0; i--)
        if (l->list[i].id == e->id && l->list[i].sid == e->sid)
            return i;
    return -1;
}

void rtl_debug(const rtwaylist *l) {
    d_printf("debug rtwaylist:");
    d_printf("================");
    for (int i = 0; i < l->cnt; i++)
        d_printf("  %-4d: %lld:%d", i, static_cast<long long>(l->list[i].id), l->list[i].sid);
}

void rtrlrefs_alloc(rtreflist *t, int max) {
    if (max <= 0) {
        // The way arrays are reachable only through these entries, so they are released before the
        // table.
        for (int i = 0; i < t->cnt; i++)
            rtrefways_realloc(&t->list[i], 0);
        ml_free(t->list);
        t->list = nullptr;
        t->cnt = 0;
        t->max = 0;
        return;
    }
    int old = t->max;
    if (!ml_grow(&t->list, &t->max, max, 0, nullptr)) {
        d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "rtrlrefs_alloc", static_cast<void *>(nullptr));
        errorexit(-1);
    }
    if (t->max > old)
        memset(t->list + old, 0, sizeof(rtref) * static_cast<size_t>(t->max - old));
}

void rtrefways_realloc(rtref *r, int max) {
    if (max <= 0) {
        ml_free(r->ways);
        r->ways = nullptr;
        r->ways_cnt = 0;
        r->ways_max = 0;
        return;
    }
    if (!ml_grow(&r->ways, &r->ways_max, max, 0, nullptr)) {
        d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "rtrefways_realloc", static_cast<void *>(nullptr));
        errorexit(-1);
    }
}

// Spaces are dropped and semicolons separate names, so "A 1; B 2" files the way under "A1" and
// "B2".
void rtrl_addway(rtreflist *t, const map_way *w) {
    char token[RTREF_NAMELEN];
    int len = 0;
    const char *s = w->ref;
    if (!s[0])
        return;
    for (int i = 0; s[i] && i < MAP_W_NAMELEN; i++) {
        char ch = s[i];
        if (ch == ' ')
            continue;
        if (ch == ';') {
            token[len] = 0;
            rtrl_addwayname(t, w, token);
            len = 0;
            continue;
        }
        if (len >= RTREF_NAMELEN - 1) {
            d_printf("%s:%d (%s) something went very wrong", "routing", __LINE__, "rtrl_addway");
            break;
        }
        token[len++] = ch;
    }
    // The last name has no semicolon behind it and is filed here, as is a name cut short by the
    // length check.
    if (len > 0) {
        token[len] = 0;
        rtrl_addwayname(t, w, token);
    }
}

// Groups number from 1 within a name. If way 1 opens group 1 and way 2, not linked to it, opens
// group 2, a way 3 with a link to way 2 joins group 2. Only the new way's own links are looked at,
// and the last linked way in the list decides.
void rtrl_addwayname(rtreflist *t, const map_way *w, const char *name) {
    int idx = -1;
    for (int i = t->cnt - 1; i >= 0; i--)
        if (strcmp(t->list[i].name, name) == 0) {
            idx = i;
            break;
        }
    if (idx < 0) {
        if (t->cnt >= t->max)
            rtrlrefs_alloc(t, t->max + RTREF_GROW);
        idx = t->cnt++;
        rtref *nr = &t->list[idx];
        memset(nr, 0, sizeof *nr);
        snprintf(nr->name, sizeof nr->name, "%s", name);
    }
    // Taken only now because rtrlrefs_alloc may have moved the table.
    rtref *r = &t->list[idx];
    int grp = -1;
    for (int i = 0; i < r->ways_cnt; i++) {
        const rtrefway &rw = r->ways[i];
        // A way already filed under this name stays as it is, so meeting it again adds no
        // duplicate.
        if (rw.id == w->id && rw.sid == w->sid)
            return;
        for (int k = 0; k < w->n_cnt; k++)
            if (w->n[k].to_id == rw.id && w->n[k].to_sid == rw.sid)
                grp = rw.grp;
    }
    if (grp < 0)
        grp = ++r->grp_cnt;
    if (r->ways_cnt + 1 >= r->ways_max)
        rtrefways_realloc(r, r->ways_max + RTREF_GROW);
    rtrefway &nw = r->ways[r->ways_cnt++];
    nw.id = w->id;
    nw.sid = w->sid;
    nw.type = w->type;
    nw.pos = w->p_cnt > 0 ? w->p[0] : map_pos{0, 0};
    nw.grp = grp;
}
