// Map objects: sizes, copies, adding to blocks, and the way queries.
#include "map/map_object.h"

#include "core/system.h"
#include "map/map_hash.h"

#include <cmath>
#include <cstring>

// --- sizes

int map_way_getsize(const map_way *w) {
    return static_cast<int>(sizeof(map_way)) + w->p_cnt * static_cast<int>(sizeof(map_pos)) +
           w->n_cnt * static_cast<int>(sizeof(map_waynode));
}

int map_area_getsize(const map_area *a) {
    int size = static_cast<int>(sizeof(map_area)) + a->p_cnt * static_cast<int>(sizeof(map_pos));
    return (size + 7) & ~7;
}

static int text_size(const char *t) {
    return t ? static_cast<int>(strlen(t)) + 1 : 1;
}

int map_place_getsize(const map_place *p) {
    int size = static_cast<int>(sizeof(map_place));
    for (int i = 0; i < MAP_PLACE_TEXTCNT; i++)
        size += text_size(p->text[i]);
    return size;
}

int map_poi_getsize(const map_poi *p) {
    int size = static_cast<int>(sizeof(map_poi));
    for (int i = 0; i < MAP_POI_TEXTCNT; i++)
        size += text_size(p->text[i]);
    return size;
}

// --- copies

static void copy_field(char *dst, const char *src) {
    // Fixed 64-byte fields: cut to 63 characters, always terminated, and the
    // rest cleared (the record writer reads the field in whole words).
    size_t n = strnlen(src, MAP_W_NAMELEN - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, MAP_W_NAMELEN - n);
}

void map_way_copy(map_way *dst, const map_way *src) {
    dst->id = src->id;
    dst->sid = src->sid;
    dst->type = src->type;
    dst->flags = src->flags;
    copy_field(dst->name, src->name);
    copy_field(dst->ref, src->ref);
    dst->n_cnt = src->n_cnt;
    dst->p_cnt = src->p_cnt;
    dst->p = reinterpret_cast<map_pos *>(dst + 1);
    dst->n = reinterpret_cast<map_waynode *>(dst->p + dst->p_cnt);
    if (src->p_cnt > 0)
        memcpy(dst->p, src->p, sizeof(map_pos) * src->p_cnt);
    if (src->n_cnt > 0)
        memcpy(dst->n, src->n, sizeof(map_waynode) * src->n_cnt);
}

void map_area_copy(map_area *dst, const map_area *src) {
    dst->id = src->id;
    dst->type = src->type;
    dst->flags = src->flags;
    dst->p_cnt = src->p_cnt;
    dst->prev = nullptr;
    dst->p = reinterpret_cast<map_pos *>(dst + 1);
    if (src->p_cnt > 0)
        memcpy(dst->p, src->p, sizeof(map_pos) * src->p_cnt);
}

// Copies cnt texts back to back from out onwards; returns the byte behind the last.
static char *copy_texts(const char **dst, const char *const *src, int cnt, char *out) {
    for (int i = 0; i < cnt; i++) {
        const char *s = src[i] ? src[i] : "";
        size_t n = strlen(s) + 1;
        memcpy(out, s, n);
        dst[i] = out;
        out += n;
    }
    return out;
}

void map_place_copy(map_place *dst, const map_place *src) {
    // Take the texts first: src may alias nothing in dst, but its text pointers
    // must be read before dst->text is overwritten.
    const char *texts[MAP_PLACE_TEXTCNT];
    memcpy(texts, src->text, sizeof texts);
    dst->pos = src->pos;
    dst->id = src->id;
    dst->type = src->type;
    dst->num = src->num;
    copy_texts(dst->text, texts, MAP_PLACE_TEXTCNT, reinterpret_cast<char *>(dst + 1));
}

void map_poi_copy(map_poi *dst, const map_poi *src) {
    const char *texts[MAP_POI_TEXTCNT];
    memcpy(texts, src->text, sizeof texts);
    dst->pos = src->pos;
    dst->id = src->id;
    dst->type = src->type;
    copy_texts(dst->text, texts, MAP_POI_TEXTCNT, reinterpret_cast<char *>(dst + 1));
}

// --- adding

// The block of the anchor's cell with room for size bytes (plus alignment when
// align_extra), created or grown as needed.
static map_hash *block_for(map_pos anchor, int size, int align_extra, int flags) {
    map_hash *mh = map_hash_get(anchor.lon, anchor.lat, flags);
    if (!mh) {
        mh = map_hash_alloc(size + MAP_HASH_GROW);
        mh->pos = map_pos2ipos(anchor);
        map_hash_add(mh);
    } else if (size + align_extra >= map_hash_getfree_size(mh)) {
        mh = map_hash_realloc(mh, size + mh->datasize + MAP_HASH_GROW);
    }
    return mh;
}

int map_way_add(const map_way *w, int flags) {
    if (!w->p || w->p_cnt <= 0)
        return 0;
    map_hash *mh = block_for(w->p[0], map_way_getsize(w), 8, flags);
    return map_way_add_to_hash(mh, w);
}

int map_area_add(const map_area *a, int flags) {
    if (!a->p || a->p_cnt <= 0)
        return 0;
    map_hash *mh = block_for(a->p[0], map_area_getsize(a), 8, flags);
    return map_area_add_to_hash(mh, a);
}

int map_place_add(const map_place *p, int flags) {
    map_hash *mh = block_for(p->pos, map_place_getsize(p) + 8, 0, flags);
    return map_place_add_to_hash(mh, p);
}

int map_poi_add(const map_poi *p, int flags) {
    map_hash *mh = block_for(p->pos, map_poi_getsize(p) + 8, 0, flags);
    return map_poi_add_to_hash(mh, p);
}

// Unlinks every record with the key from a list (T has next), counting down cnt.
template <typename T, typename Match> static void unlink_key(T **head, int32_t *cnt, Match match) {
    T **link = head;
    while (*link) {
        if (match(*link)) {
            *link = (*link)->next;
            (*cnt)--;
        } else {
            link = &(*link)->next;
        }
    }
}

// Appends rec at the end of the list.
template <typename T> static void append(T **head, T *rec) {
    T **link = head;
    while (*link)
        link = &(*link)->next;
    *link = rec;
}

// Room check: adding past the data area would corrupt the heap, so a caller
// that did not make room is stopped here.
static uint8_t *take(map_hash *mh, int size) {
    uint8_t *at = map_hash_getfree_aligned(mh, MAP_HASH_ALIGN);
    if (map_hash_getfree_size(mh) < size) {
        d_printf("%s:%d map_hash_add: no room for %d bytes (free %d) in block %d,%d", "map_object", __LINE__, size,
                 map_hash_getfree_size(mh), mh->pos.x, mh->pos.y);
        errorexit(-1);
    }
    mh->free += size;
    mh->status |= MAP_HASH_S_CHANGED;
    return at;
}

int map_way_add_to_hash(map_hash *mh, const map_way *w) {
    if (w->p && w->p_cnt > 0) {
        map_ipos ip = map_pos2ipos(w->p[0]);
        if (ip.x != mh->pos.x || ip.y != mh->pos.y) {
            // Refused, not fatal: the block stays as it was.
            d_printf("p[0]:%d,%d  mhpos:%d,%d", ip.x, ip.y, mh->pos.x, mh->pos.y);
            return 0;
        }
    }
    return map_way_keep_in_hash(mh, w);
}

int map_way_keep_in_hash(map_hash *mh, const map_way *w) {
    unlink_key(&mh->ways, &mh->wayscnt, [w](const map_way *o) { return o->id == w->id && o->sid == w->sid; });
    map_way *dst = reinterpret_cast<map_way *>(take(mh, map_way_getsize(w)));
    map_way_copy(dst, w);
    dst->next = nullptr;
    append(&mh->ways, dst);
    mh->wayscnt++;
    return 1;
}

int map_area_add_to_hash(map_hash *mh, const map_area *a) {
    unlink_key(&mh->areas, &mh->areascnt, [a](const map_area *o) { return o->id == a->id; });
    map_area *dst = reinterpret_cast<map_area *>(take(mh, map_area_getsize(a)));
    map_area_copy(dst, a);
    dst->next = nullptr;
    append(&mh->areas, dst);
    mh->areascnt++;
    return 1;
}

int map_place_add_to_hash(map_hash *mh, const map_place *p) {
    unlink_key(&mh->places, &mh->placescnt, [p](const map_place *o) { return o->id == p->id; });
    map_place *dst = reinterpret_cast<map_place *>(take(mh, map_place_getsize(p)));
    map_place_copy(dst, p);
    dst->next = nullptr;
    append(&mh->places, dst);
    mh->placescnt++;
    return 1;
}

int map_poi_add_to_hash(map_hash *mh, const map_poi *p) {
    unlink_key(&mh->pois, &mh->poiscnt, [p](const map_poi *o) { return o->id == p->id; });
    map_poi *dst = reinterpret_cast<map_poi *>(take(mh, map_poi_getsize(p)));
    map_poi_copy(dst, p);
    dst->next = nullptr;
    append(&mh->pois, dst);
    mh->poiscnt++;
    return 1;
}

// --- queries

map_way *map_way_find(map_hash *mh, int64_t id, uint16_t sid) {
    if (!mh)
        return nullptr;
    for (map_way *w = mh->ways; w; w = w->next)
        if (w->id == id && w->sid == sid)
            return w;
    d_printf("%s: could not find way %lld:%d ipos:%d,%d", "map_way_find", static_cast<long long>(id), sid, mh->pos.x,
             mh->pos.y);
    return nullptr;
}

// Q in the plane frame around P: km east and north from Q to P.
static map_pos frame(map_pos p, map_pos q) {
    return {map_lon2km(p.lon - q.lon, q.lat), map_lat2km(p.lat - q.lat)};
}

static float len(map_pos v) {
    return static_cast<float>(sqrt(static_cast<double>(v.lon * v.lon + v.lat * v.lat)));
}

float map_way_getdistance(const map_way *w, map_pos p, map_pos *c) {
    if (!w || !w->p || w->p_cnt <= 0)
        return -1.0f;
    float best = len(frame(p, w->p[0]));
    if (c)
        *c = w->p[0];
    int total = w->p_cnt + (w->n ? w->n_cnt : 0);
    for (int i = 1; i < total; i++) {
        map_pos pa, pb;
        if (i < w->p_cnt) {
            pa = w->p[i];
            pb = w->p[i - 1];
        } else {
            const map_waynode *nd = &w->n[i - w->p_cnt];
            // A node whose point index is out of range has no segment to offer.
            if (nd->pnr < 0 || nd->pnr >= w->p_cnt)
                continue;
            pa = nd->pos;
            pb = w->p[nd->pnr];
        }
        map_pos a = frame(p, pa);
        map_pos b = frame(p, pb);
        map_pos q = vec_sub(b, a);
        map_pos r = vec_sub(map_pos{0.0f, 0.0f}, a);
        map_pos s = vec_normale(q, r);
        // The foot lies on the segment when the projection points along q and
        // is not longer than it. The direction is tested with the dot product:
        // a per-component sign test passes on any axis-parallel segment (a zero
        // component agrees with every sign) and would put the foot beyond the end.
        bool dir = s.lon * q.lon + s.lat * q.lat >= 0.0f;
        float cand;
        map_pos foot;
        if (dir && fabsf(s.lon) <= fabsf(q.lon) && fabsf(s.lat) <= fabsf(q.lat)) {
            cand = len(vec_sub(s, r));
            foot = vec_add(a, s);
        } else {
            cand = len(r);
            foot = a;
        }
        if (cand < best) {
            best = cand;
            if (c) {
                c->lat = p.lat - map_km2lat(foot.lat);
                c->lon = p.lon - map_km2lon(foot.lon, c->lat);
            }
        }
    }
    return best;
}

bool map_way_box_of(const map_way *w, map_way_box *out) {
    if (!w || !w->p || w->p_cnt <= 0)
        return false;
    float lon0 = w->p[0].lon, lon1 = lon0, lat0 = w->p[0].lat, lat1 = lat0;
    // A first point that is not a number makes the distance itself not a number.
    if (!(lon0 == lon0 && lat0 == lat0))
        return false;
    // Points that are not numbers are left out: a segment with one gives no
    // distance, or only that of its other end, which is in the box.
    for (int i = 1; i < w->p_cnt; i++) {
        const map_pos q = w->p[i];
        lon0 = q.lon < lon0 ? q.lon : lon0;
        lon1 = q.lon > lon1 ? q.lon : lon1;
        lat0 = q.lat < lat0 ? q.lat : lat0;
        lat1 = q.lat > lat1 ? q.lat : lat1;
    }
    if (w->n)
        for (int i = 0; i < w->n_cnt; i++) {
            const map_pos q = w->n[i].pos;
            lon0 = q.lon < lon0 ? q.lon : lon0;
            lon1 = q.lon > lon1 ? q.lon : lon1;
            lat0 = q.lat < lat0 ? q.lat : lat0;
            lat1 = q.lat > lat1 ? q.lat : lat1;
        }
    *out = {lon0, lon1, lat0, lat1};
    return true;
}

void map_way_box_add(map_way_box *a, const map_way_box &b) {
    a->lon0 = b.lon0 < a->lon0 ? b.lon0 : a->lon0;
    a->lon1 = b.lon1 > a->lon1 ? b.lon1 : a->lon1;
    a->lat0 = b.lat0 < a->lat0 ? b.lat0 : a->lat0;
    a->lat1 = b.lat1 > a->lat1 ? b.lat1 : a->lat1;
}

float map_way_box_bound(const map_way_box &b, map_pos p) {
    const float dlon = p.lon < b.lon0 ? b.lon0 - p.lon : (p.lon > b.lon1 ? p.lon - b.lon1 : 0.0f);
    const float dlat = p.lat < b.lat0 ? b.lat0 - p.lat : (p.lat > b.lat1 ? p.lat - b.lat1 : 0.0f);
    // Every point's east offset is its longitude difference scaled by the
    // cosine of its own latitude (frame above): the box's latitude farthest
    // from the equator gives the smallest cosine. Near the poles (or on
    // latitudes off the earth) only the north offset is used.
    const float far_lat = fabsf(b.lat0) > fabsf(b.lat1) ? fabsf(b.lat0) : fabsf(b.lat1);
    const float x = dlon > 0.0f && far_lat < 89.0f ? map_lon2km(dlon, far_lat) : 0.0f;
    const float y = map_lat2km(dlat);
    const float bound = len(map_pos{x, y});
    // The distance is computed in floats from coordinates as large as the
    // way's farthest point; its rounding stays far below a millionth of that.
    const float reach_lon =
        fabsf(p.lon - b.lon0) > fabsf(p.lon - b.lon1) ? fabsf(p.lon - b.lon0) : fabsf(p.lon - b.lon1);
    const float reach_lat =
        fabsf(p.lat - b.lat0) > fabsf(p.lat - b.lat1) ? fabsf(p.lat - b.lat0) : fabsf(p.lat - b.lat1);
    const float margin = 1e-6f + 1e-5f * map_lat2km(reach_lon + reach_lat);
    const float out = bound - margin;
    return out > 0.0f ? out : 0.0f;
}

float map_way_distance_bound(const map_way *w, map_pos p) {
    map_way_box b;
    return map_way_box_of(w, &b) ? map_way_box_bound(b, p) : 0.0f;
}

int map_way_findclosest(const map_pos *p, map_pos *c, char *name, int namelen, int64_t *id, uint16_t *sid) {
    float best = 40000.0f;
    map_hash *mh = map_hash_geti(map_geo2igeo(p->lon), map_geo2igeo(p->lat), MAP_HASH_F_LOAD);
    if (!mh)
        return 0;
    for (map_way *w = mh->ways; w; w = w->next) {
        // A way whose box is further than the best cannot take its place.
        if (map_way_distance_bound(w, *p) > best)
            continue;
        map_pos cp;
        float d = map_way_getdistance(w, *p, &cp);
        if (d < 0 || !(best > d))
            continue;
        best = d;
        if (c)
            *c = cp;
        // The best way's own name or ref, or none: never the name of a way
        // that was best earlier in the list.
        if (name && namelen > 0)
            strncpy(name, w->name[0] ? w->name : w->ref, namelen);
        if (id)
            *id = w->id;
        if (sid)
            *sid = w->sid;
    }
    return 1;
}

float map_way_getlenght(const map_way *w, int a, int b) {
    return map_way_sum_segments(w, a, b, [w](int i) { return map_getdistance(w->p[i - 1], w->p[i]); });
}

int map_way_checkref(const char *a, const char *b) {
    if (!a || !b || !a[0] || !b[0])
        return 0;
    char buf[MAP_CHECKREF_LEN];
    size_t n = strnlen(a, MAP_CHECKREF_LEN - 1);
    memcpy(buf, a, n);
    buf[n] = 0;
    int count = 0;
    char *piece = buf;
    for (;;) {
        char *semi = strchr(piece, ';');
        if (semi)
            *semi = 0;
        if (!piece[0] || strstr(b, piece))
            count++;
        if (!semi)
            break;
        piece = semi + 1;
        while (*piece == ' ')
            piece++;
    }
    return count;
}

void map_way_print(const map_way *w) {
    d_printf("%s", "");
    d_printf("DEBUG WAY: %lld:%d name:%s", static_cast<long long>(w->id), w->sid, w->name);
    d_printf("| points:%d (%p) nodes:%d (%p)", w->p_cnt, static_cast<const void *>(w->p), w->n_cnt,
             static_cast<const void *>(w->n));
    for (int i = 0; i < w->p_cnt; i++)
        d_printf("|   %3d: %g , %g", i, w->p[i].lon, w->p[i].lat);
    for (int i = 0; i < w->n_cnt; i++)
        d_printf("|   %3d to %lld:%d pnr:%d    %g , %g", i, static_cast<long long>(w->n[i].to_id), w->n[i].to_sid,
                 w->n[i].to_pnr, w->n[i].pos.lon, w->n[i].pos.lat);
}

int map_way_class_routable(int type) {
    return type == MAP_WAY_MOTORWAY || type == MAP_WAY_MAIN || type == MAP_WAY_STREET || type == MAP_WAY_SERVICE ||
           type == MAP_WAY_MINOR;
}

int map_way_routable(const map_way *w, int as_end) {
    return map_way_class_routable(w->type) && (as_end || !(w->flags & MAP_WF_NOCAR));
}
