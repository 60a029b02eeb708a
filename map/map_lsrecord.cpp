// Cell records and the tile header: the writer that turns a block into bytes,
// the reader that builds a block from bytes, and the two growable buffers.
//
// Everything in a tile file is little-endian and packed: integers two's
// complement, floats IEEE 754 single precision, strings zero-terminated.
//
// Tile file
//   0       76800  cell index: 6400 entries, entry nr at nr * 12
//   76800   49152  free list: 4096 entries; entry 0 = (count, total size)
//   125952  ...    cell records at the positions the index names
// Entry (12 bytes): 0 i64 position from the file start (0 = none), 8 i32 size.
//
// Cell record
//   head (28 bytes): i32 ways, areas, POIs, places, nodes (all ways),
//                    points (ways and areas), text bytes (ways: 2 + name + ref;
//                    places: 5 + texts; POIs: 2 + texts)
//   then the ways, the areas, the places, the POIs (places before POIs, unlike the head)
// Way:   0 i64 id, 8 u16 sid, 10 u8 type, 11 u8 flags, 12 name\0, ref\0,
//        i32 n_cnt, i32 p_cnt, n_cnt nodes of 26 bytes, p_cnt points of 8 bytes
// Node:  0 f32 lon, 4 f32 lat, 8 i64 to_id, 16 u16 to_sid, 18 i32 to_pnr, 22 i32 pnr
// Point: 0 f32 lon, 4 f32 lat
// Area:  0 i64 id, 8 u8 type, 9 u8 flags, 10 i32 p_cnt, 14 points
// Place: 0 f32 lon, 4 f32 lat, 8 i64 id, 16 u8 type, 17 i32 num, 21 five texts\0
// POI:   0 f32 lon, 4 f32 lat, 8 i64 id, 16 u8 type, 17 two texts\0
//
// Example: a record with one way 7:0 of type 3, name "A", no ref, no nodes and
// one point (13.4, 52.5) is 28 + 31 bytes:
//   01000000 00000000 00000000 00000000 00000000 01000000 03000000
//   0700000000000000 0000 03 00 4100 00 00000000 01000000 66665641 00005242
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_loadsave.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint8_t *lshash_data = nullptr;
int lshash_data_size = 0;
uint8_t *lsrw_data = nullptr;
int lsrw_data_size = 0;

// Over-long names and references are traced once per run each.
static bool traced_name = false;
static bool traced_ref = false;

void map_lsrecord_reset() {
    traced_name = traced_ref = false;
    if (lshash_data)
        ml_free(lshash_data);
    lshash_data = nullptr;
    lshash_data_size = 0;
    if (lsrw_data)
        ml_free(lsrw_data);
    lsrw_data = nullptr;
    lsrw_data_size = 0;
}

// --- buffers

static void grow(uint8_t **buf, int *bufsize, int size, const char *tag, const char *oldtag, const char *newtag) {
    if (!*buf) {
        *buf = static_cast<uint8_t *>(ml_malloc(static_cast<size_t>(size)));
        ml_addinfo(*buf, tag);
        *bufsize = size;
        return;
    }
    if (*bufsize >= size)
        return;
    ml_addinfo(*buf, oldtag);
    uint8_t *n = static_cast<uint8_t *>(ml_malloc(static_cast<size_t>(size)));
    ml_addinfo(n, newtag);
    memcpy(n, *buf, static_cast<size_t>(*bufsize));
    ml_free(*buf);
    *buf = n;
    *bufsize = size;
}

void map_ls_hashdatacheck(int size) {
    grow(&lshash_data, &lshash_data_size, size, "lshash_data", "old lshash_data", "lshash_data new");
}

void map_ls_hashdatacheckpos(int size, uint8_t **cursor) {
    ptrdiff_t off = *cursor - lshash_data;
    map_ls_hashdatacheck(size);
    *cursor = lshash_data + off;
}

void map_ls_rwdatacheck(int size) {
    if (size == 0) {
        if (lsrw_data)
            ml_free(lsrw_data);
        lsrw_data = nullptr;
        lsrw_data_size = 0;
        return;
    }
    grow(&lsrw_data, &lsrw_data_size, size, "lsrw_data", "old lsrw_data", "lsrw_data new");
}

void map_ls_rwdatacheckpos(int size, uint8_t **cursor) {
    ptrdiff_t off = *cursor - lsrw_data;
    map_ls_rwdatacheck(size);
    *cursor = lsrw_data + off;
}

// --- little-endian pushes (the host order may differ)

// Fixed-size copies are inlined here: a call per field would cost more than
// the field (mempush is the out-of-line form for the variable parts).
template <typename T> static inline uint8_t *push_le(uint8_t *dst, T v) {
    if constexpr (std::endian::native != std::endian::little) {
        uint8_t b[sizeof(T)];
        memcpy(b, &v, sizeof(T));
        std::reverse(b, b + sizeof(T));
        memcpy(dst, b, sizeof(T));
    } else {
        memcpy(dst, &v, sizeof(T));
    }
    return dst + sizeof(T);
}

template <typename T> static T get_le(const uint8_t *src) {
    T v;
    if constexpr (std::endian::native != std::endian::little) {
        uint8_t b[sizeof(T)];
        memcpy(b, src, sizeof(T));
        std::reverse(b, b + sizeof(T));
        memcpy(&v, b, sizeof(T));
    } else {
        memcpy(&v, src, sizeof(T));
    }
    return v;
}

// A string with its terminator; len is its length without it.
static inline uint8_t *push_str(uint8_t *dst, const char *s, int len) {
    if (len > 0)
        memcpy(dst, s, static_cast<size_t>(len));
    dst[len] = 0;
    return dst + len + 1;
}

static uint8_t *push_pos(uint8_t *dst, map_pos p) {
    return push_le(push_le(dst, p.lon), p.lat);
}

// --- writer

static int str_len(const char *s) {
    return s ? static_cast<int>(strlen(s)) : 0;
}
// Length of a 64-byte name field, at most 63, found eight bytes at a time.
static inline int field_len(const char *f) {
    if constexpr (std::endian::native == std::endian::little) {
        for (int i = 0; i < MAP_W_NAMELEN; i += 8) {
            uint64_t v;
            memcpy(&v, f + i, 8);
            uint64_t zero = (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL;
            if (zero) {
                int n = i + __builtin_ctzll(zero) / 8;
                return n < MAP_W_NAMELEN - 1 ? n : MAP_W_NAMELEN - 1;
            }
        }
        return MAP_W_NAMELEN - 1;
    }
    return static_cast<int>(strnlen(f, MAP_W_NAMELEN - 1));
}

// A name field of length len with its terminator, copied in whole eight-byte
// words (the field has 64 bytes); dst needs 8 bytes of room past the text.
static inline uint8_t *push_field(uint8_t *dst, const char *f, int len) {
    for (int i = 0; i <= len; i += 8)
        memcpy(dst + i, f + i, 8);
    dst[len] = 0;
    return dst + len + 1;
}

uint8_t *map_ls_hash2data(const map_hash *mh, int *size) {
    int len = MAP_LS_RECORDHEAD;
    map_ls_hashdatacheck(len);
    uint8_t *cur = lshash_data + MAP_LS_RECORDHEAD;
    int32_t ways = 0, areas = 0, places = 0, pois = 0, nodes = 0, points = 0, text = 0;

    const map_way *mw = mh->ways;
    for (; mw && ways < mh->wayscnt; mw = mw->next) {
        int l1 = field_len(mw->name), l2 = field_len(mw->ref);
        len += 20 + l1 + 1 + l2 + 1 + 26 * mw->n_cnt + 8 * mw->p_cnt;
        map_ls_hashdatacheckpos(len + 8, &cur);
        cur = push_le(cur, mw->id);
        cur = push_le(cur, mw->sid);
        cur = push_le(cur, mw->type);
        cur = push_le(cur, mw->flags);
        cur = push_field(cur, mw->name, l1);
        cur = push_field(cur, mw->ref, l2);
        cur = push_le(cur, mw->n_cnt);
        cur = push_le(cur, mw->p_cnt);
        for (int i = 0; i < mw->n_cnt; i++) {
            const map_waynode *n = &mw->n[i];
            cur = push_pos(cur, n->pos);
            cur = push_le(cur, n->to_id);
            cur = push_le(cur, n->to_sid);
            cur = push_le(cur, n->to_pnr);
            cur = push_le(cur, n->pnr);
        }
        if constexpr (std::endian::native == std::endian::little) {
            const uint8_t *src = reinterpret_cast<const uint8_t *>(mw->p);
            for (int i = 0; i < mw->p_cnt; i++)
                memcpy(cur + 8 * i, src + 8 * i, 8);
            cur += 8 * static_cast<size_t>(mw->p_cnt > 0 ? mw->p_cnt : 0);
        } else {
            for (int i = 0; i < mw->p_cnt; i++)
                cur = push_pos(cur, mw->p[i]);
        }
        ways++;
        nodes += mw->n_cnt;
        points += mw->p_cnt;
        text += 2 + l1 + l2;
    }
    if (mw)
        d_printf("%s:%d map_save_hash all ways saved but mw != NULL (%p)", "map_loadsave", 622,
                 static_cast<const void *>(mw));

    const map_area *ma = mh->areas;
    for (; ma && areas < mh->areascnt; ma = ma->next) {
        len += 14 + 8 * ma->p_cnt;
        map_ls_hashdatacheckpos(len, &cur);
        cur = push_le(cur, ma->id);
        cur = push_le(cur, ma->type);
        cur = push_le(cur, ma->flags);
        cur = push_le(cur, ma->p_cnt);
        for (int i = 0; i < ma->p_cnt; i++)
            cur = push_pos(cur, ma->p[i]);
        areas++;
        points += ma->p_cnt;
    }
    if (ma)
        d_printf("%s:%d map_save_hash all areas saved but ma != NULL (%p)", "map_loadsave", 656,
                 static_cast<const void *>(ma));

    const map_place *mp = mh->places;
    for (; mp && places < mh->placescnt; mp = mp->next) {
        int tl = 0, tlen[MAP_PLACE_TEXTCNT];
        for (int i = 0; i < MAP_PLACE_TEXTCNT; i++)
            tl += tlen[i] = str_len(mp->text[i]);
        len += 21 + MAP_PLACE_TEXTCNT + tl;
        map_ls_hashdatacheckpos(len, &cur);
        cur = push_pos(cur, mp->pos);
        cur = push_le(cur, mp->id);
        cur = push_le(cur, mp->type);
        cur = push_le(cur, mp->num);
        for (int i = 0; i < MAP_PLACE_TEXTCNT; i++)
            cur = push_str(cur, mp->text[i], tlen[i]);
        places++;
        text += MAP_PLACE_TEXTCNT + tl;
    }
    if (mp)
        d_printf("%s:%d map_save_hash all places saved but mp != NULL (%p)", "map_loadsave", 716,
                 static_cast<const void *>(mp));

    const map_poi *mpoi = mh->pois;
    for (; mpoi && pois < mh->poiscnt; mpoi = mpoi->next) {
        int tl = 0, tlen[MAP_POI_TEXTCNT];
        for (int i = 0; i < MAP_POI_TEXTCNT; i++)
            tl += tlen[i] = str_len(mpoi->text[i]);
        len += 17 + MAP_POI_TEXTCNT + tl;
        map_ls_hashdatacheckpos(len, &cur);
        cur = push_pos(cur, mpoi->pos);
        cur = push_le(cur, mpoi->id);
        cur = push_le(cur, mpoi->type);
        for (int i = 0; i < MAP_POI_TEXTCNT; i++)
            cur = push_str(cur, mpoi->text[i], tlen[i]);
        pois++;
        text += MAP_POI_TEXTCNT + tl;
    }
    if (mpoi)
        d_printf("%s:%d map_save_hash all pois saved but mpoi != NULL (%p)", "map_loadsave", 757,
                 static_cast<const void *>(mpoi));

    uint8_t *head = lshash_data;
    head = push_le(head, ways);
    head = push_le(head, areas);
    head = push_le(head, pois);
    head = push_le(head, places);
    head = push_le(head, nodes);
    head = push_le(head, points);
    push_le(head, text);
    *size = len;
    return lshash_data;
}

// --- reader
//
// A cursor and an end; every step checks the bytes it needs first. The counts
// of the head are only trusted after they are shown to fit into the record,
// and the body may never use more of any count than the head promised, which
// keeps the block's capacity (computed from the head) sufficient.

// The next record's place: free aligned up to 8 (the data area is 8-aligned).
static inline uint8_t *next_record(map_hash *mh) {
    uintptr_t at = reinterpret_cast<uintptr_t>(mh->free);
    mh->free += (MAP_HASH_ALIGN - at % MAP_HASH_ALIGN) % MAP_HASH_ALIGN;
    return mh->free;
}

struct ls_reader {
    const uint8_t *start;
    const uint8_t *p;
    const uint8_t *end;
    map_ls_error *err;
    bool failed;
};

[[gnu::noinline]] static bool rd_fail(ls_reader *r, const char *fmt, const char *what) {
    if (!r->failed && r->err) {
        r->err->offset = r->p - r->start;
        snprintf(r->err->why, sizeof r->err->why, fmt, what);
    }
    r->failed = true;
    return false;
}

static inline bool rd_need(ls_reader *r, size_t n, const char *what) {
    if (r->failed)
        return false;
    if (static_cast<size_t>(r->end - r->p) < n)
        return rd_fail(r, "record ends inside %s", what);
    return true;
}

template <typename T> [[gnu::always_inline]] static inline T rd_le(ls_reader *r, const char *what) {
    if (!rd_need(r, sizeof(T), what))
        return T{};
    T v = get_le<T>(r->p);
    r->p += sizeof(T);
    return v;
}

// A terminated string at the cursor: its start and its length without terminator.
static const char *rd_str(ls_reader *r, int *len, const char *what) {
    *len = 0;
    if (r->failed)
        return "";
    const void *z = memchr(r->p, 0, static_cast<size_t>(r->end - r->p));
    if (!z) {
        rd_fail(r, "no terminator in %s", what);
        return "";
    }
    const char *s = reinterpret_cast<const char *>(r->p);
    *len = static_cast<int>(static_cast<const uint8_t *>(z) - r->p);
    r->p = static_cast<const uint8_t *>(z) + 1;
    return s;
}

[[gnu::always_inline]] static inline map_pos rd_pos(ls_reader *r, const char *what) {
    map_pos p;
    p.lon = rd_le<float>(r, what);
    p.lat = rd_le<float>(r, what);
    return p;
}

// The rest of a name or reference longer than its field (or unterminated):
// consumes the whole text and returns its length.
[[gnu::noinline]] static int rd_field_long(ls_reader *r, bool *traced, const char *what, const char *kind) {
    int len;
    const char *s = rd_str(r, &len, what);
    if (r->failed)
        return 0;
    if (!*traced) {
        *traced = true;
        d_printf("%s:%d ERROR in %s: i(%d) > MAP_W_NAMELEN(%d). %s:'%.*s'", "map_loadsave", kind[0] == 'N' ? 841 : 849,
                 "map_ls_data2hash", len + 1, MAP_W_NAMELEN, kind, len, s);
    }
    return len;
}

// A name or reference that short_text cannot take: one near the end of the
// record, 32 characters or longer, or unterminated. Byte by byte up to the 63
// characters of the field, then the rest is consumed (and traced once).
[[gnu::noinline]] static int rd_field_slow(ls_reader *r, const uint8_t **pp, char *dst, bool *traced, const char *what,
                                           const char *kind) {
    const uint8_t *src = *pp;
    size_t avail = static_cast<size_t>(r->end - src);
    size_t keep = avail < MAP_W_NAMELEN - 1 ? avail : MAP_W_NAMELEN - 1;
    for (size_t i = 0; i < keep; i++) {
        dst[i] = static_cast<char>(src[i]);
        if (src[i] == 0) {
            *pp = src + i + 1;
            return static_cast<int>(i);
        }
    }
    dst[keep] = 0;
    r->p = src;
    int len = rd_field_long(r, traced, what, kind);
    *pp = r->p;
    return r->failed ? -1 : len;
}

// The length of a text shorter than 32 characters at src, whose 32 bytes are
// all readable, with those 32 bytes copied to dst (the terminator among them);
// -1 when no terminator lies in them. One load, compare and mask per 16 bytes
// instead of a branch per word: names and references are short, and their
// lengths would defeat the branch predictor.
[[gnu::always_inline]] static inline int short_text(const uint8_t *src, char *dst) {
#if defined(__SSE2__)
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), v1);
    const __m128i zero = _mm_setzero_si128();
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, zero))) |
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, zero))) << 16;
    return m ? __builtin_ctz(m) : -1;
#else
    memcpy(dst, src, 32);
    const void *z = memchr(src, 0, 32);
    return z ? static_cast<int>(static_cast<const uint8_t *>(z) - src) : -1;
#endif
}

// Bytes short_text reads (and writes into the 64-byte field).
constexpr ptrdiff_t SHORT_TEXT = 32;
static_assert(SHORT_TEXT < MAP_W_NAMELEN);

// The name and reference of a way lie back to back: the bytes from the start
// of the name to TEXT_WINDOW hold both when the two are short.
constexpr ptrdiff_t TEXT_WINDOW = 64;

// Bit i set when byte i of the 32 bytes at src is zero.
[[gnu::always_inline]] static inline uint32_t zero_bytes32(const uint8_t *src) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, zero))) |
           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, zero))) << 16;
#else
    uint32_t m = 0;
    for (int i = 0; i < 32; i++)
        m |= static_cast<uint32_t>(src[i] == 0) << i;
    return m;
#endif
}

// id, sid, type and flags of a way (12 bytes at src).
[[gnu::always_inline]] static inline void copy_way_head(map_way *w, const uint8_t *src) {
    if constexpr (std::endian::native == std::endian::little) {
        // The record and map_way lay out these 12 bytes alike.
        memcpy(w, src, 12);
    } else {
        w->id = get_le<int64_t>(src);
        w->sid = get_le<uint16_t>(src + 8);
        w->type = src[10];
        w->flags = src[11];
    }
}

// A text of len characters (len < 63) whose terminator lies at src + len,
// copied with it into a 64-byte field; src has SHORT_TEXT readable bytes, and
// the text's own bytes lie inside the record.
[[gnu::always_inline]] static inline void copy_window_text(char *dst, const uint8_t *src, int len) {
    memcpy(dst, src, SHORT_TEXT);
    if (len >= SHORT_TEXT) [[unlikely]]
        memcpy(dst + SHORT_TEXT, src + SHORT_TEXT, static_cast<size_t>(len + 1 - SHORT_TEXT));
}

// Reads a name or reference at *pp into its 64-byte field, cut to 63
// characters, advances *pp past it and returns its full length; -1 when the
// record is damaged (r->failed is set).
[[gnu::always_inline]] static inline int rd_field(ls_reader *r, const uint8_t **pp, char *dst, bool *traced,
                                                  const char *what, const char *kind) {
    const uint8_t *src = *pp;
    if (r->end - src >= SHORT_TEXT) {
        int n = short_text(src, dst);
        if (n >= 0) {
            *pp = src + n + 1;
            return n;
        }
    }
    return rd_field_slow(r, pp, dst, traced, what, kind);
}

// Sizes in the block, as map_way_getsize and map_area_getsize give them
// (both multiples of 8), without a call per record.
static inline int way_size(int32_t n_cnt, int32_t p_cnt) {
    return static_cast<int>(sizeof(map_way)) + p_cnt * static_cast<int>(sizeof(map_pos)) +
           n_cnt * static_cast<int>(sizeof(map_waynode));
}
static inline int area_size(int32_t p_cnt) {
    return (static_cast<int>(sizeof(map_area)) + p_cnt * static_cast<int>(sizeof(map_pos)) + 7) & ~7;
}

static_assert(offsetof(map_way, sid) == 8 && offsetof(map_way, type) == 10 && offsetof(map_way, flags) == 11 &&
              offsetof(map_way, name) == 12);

// Smallest record of each kind in the file: used to bound the head's counts.
constexpr int64_t MIN_WAY = 22, MIN_AREA = 14, MIN_PLACE = 21 + MAP_PLACE_TEXTCNT, MIN_POI = 17 + MAP_POI_TEXTCNT;

// The counts of a record's head (the head's own order). The way, area, place
// and POI counts drive the parsing; the node, point and text counts bound
// what the body may use.
struct ls_head {
    int32_t ways, areas, pois, places, nodes, points, text;
};

// Reads and checks the head and allocates the block it sizes; nullptr when
// the head is damaged (r->failed is set).
static map_hash *rd_head(ls_reader *r, ls_head *h) {
    if (!rd_need(r, MAP_LS_RECORDHEAD, "the head"))
        return nullptr;
    int32_t c_ways = get_le<int32_t>(r->p);
    int32_t c_areas = get_le<int32_t>(r->p + 4);
    int32_t c_pois = get_le<int32_t>(r->p + 8);
    int32_t c_places = get_le<int32_t>(r->p + 12);
    int32_t c_nodes = get_le<int32_t>(r->p + 16);
    int32_t c_points = get_le<int32_t>(r->p + 20);
    int32_t c_text = get_le<int32_t>(r->p + 24);
    r->p += MAP_LS_RECORDHEAD;
    if (c_ways < 0 || c_areas < 0 || c_pois < 0 || c_places < 0 || c_nodes < 0 || c_points < 0 || c_text < 0) {
        r->p = r->start;
        rd_fail(r, "negative count in %s", "the head");
        return nullptr;
    }
    // The record counts drive the parsing and must fit into the body. The
    // node, point and text counts only size the block: a head that promises
    // more of them than the body uses loads (the spare room is harmless), but
    // the block is never sized for more than the body could hold.
    int64_t body = r->end - r->p;
    int64_t least = c_ways * MIN_WAY + c_areas * MIN_AREA + c_places * MIN_PLACE + c_pois * MIN_POI;
    if (least > body) {
        r->p = r->start;
        rd_fail(r, "head counts promise more than the %s holds", "record");
        return nullptr;
    }
    int32_t a_nodes = static_cast<int32_t>(std::min<int64_t>(c_nodes, body / 26));
    int32_t a_points = static_cast<int32_t>(std::min<int64_t>(c_points, body / 8));
    int32_t a_text = static_cast<int32_t>(std::min<int64_t>(c_text, body));
    int64_t cap = static_cast<int64_t>(c_ways) * (sizeof(map_way) + 8) + c_areas * (sizeof(map_area) + 8) +
                  c_pois * (sizeof(map_poi) + 8) + c_places * (sizeof(map_place) + 8) +
                  a_points * (sizeof(map_pos) + 8) + a_nodes * (sizeof(map_waynode) + 8) + a_text + sizeof(map_hash) +
                  8;
    if (cap + static_cast<int64_t>(sizeof(map_hash)) > MEMORYLEAK_BLOCKMAX) {
        r->p = r->start;
        rd_fail(r, "block for the %s would be too large", "record");
        return nullptr;
    }
    map_hash *mh = map_hash_alloc(map_hash_calc_size(c_ways, c_areas, c_pois, c_places, a_points, a_nodes, a_text));
    mh->wayscnt = c_ways;
    mh->areascnt = c_areas;
    mh->poiscnt = c_pois;
    mh->placescnt = c_places;
    *h = ls_head{c_ways, c_areas, c_pois, c_places, c_nodes, c_points, c_text};
    return mh;
}

// Reads the ways into the block from bump on (8-aligned) and links them in
// record order; returns the bump past the last. *u_points and *u_text get
// what they used of the head's point and text counts. On damage r->failed is
// set and the ways read so far stay linked.
static uint8_t *rd_ways(ls_reader *r, map_hash *mh, const ls_head &h, uint8_t *bump, int64_t *u_points,
                        int64_t *u_text) {
    const int32_t c_ways = h.ways;
    int64_t left_nodes = h.nodes, left_points = h.points, left_text = h.text;
    map_way **wlink = &mh->ways;
    // The cursor lives in a local in the way loop: r escapes to the failure
    // paths, so its fields would be stored and reloaded at every step. The
    // block's free pointer (bump) is a local too: the copies into the block
    // could alias it, and it would be reloaded after each.
    const uint8_t *wp = r->p, *const end = r->end;
    for (int i = 0; i < c_ways; i++) {
        map_way *w = reinterpret_cast<map_way *>(bump);
        int l1, l2;
        // Far from the record's end, the 12 fixed bytes, the 64 bytes in which
        // name and reference end, and the two counts behind them are all
        // there: one check for them.
        const bool room = end - wp >= 12 + TEXT_WINDOW + SHORT_TEXT;
        // Most names and references end within the first 32 bytes.
        uint64_t zeros = room ? zero_bytes32(wp + 12) : 0;
        if (room && (zeros & (zeros - 1)) == 0) [[unlikely]]
            zeros |= static_cast<uint64_t>(zero_bytes32(wp + 12 + 32)) << 32;
        if ((zeros & (zeros - 1)) != 0) {
            copy_way_head(w, wp);
            wp += 12;
            // Name and reference both end in the 64 bytes at wp: their
            // lengths come from one mask of the zero bytes, so the next field
            // does not wait for a second search.
            l1 = __builtin_ctzll(zeros);
            l2 = __builtin_ctzll(zeros & (zeros - 1)) - l1 - 1;
            copy_window_text(w->name, wp, l1);
            copy_window_text(w->ref, wp + l1 + 1, l2);
            wp += l1 + l2 + 2;
        } else {
            // Near the record's end, or a long or damaged text: each step checked.
            if (end - wp < 12) {
                r->p = wp;
                rd_need(r, 12, "a way's id and type");
                break;
            }
            copy_way_head(w, wp);
            const uint8_t *q = wp + 12;
            l1 = rd_field(r, &q, w->name, &traced_name, "a way name", "Name");
            if (l1 < 0)
                break;
            l2 = rd_field(r, &q, w->ref, &traced_ref, "a way ref", "Ref");
            if (l2 < 0)
                break;
            wp = q;
            if (end - wp < 8) {
                r->p = wp;
                rd_need(r, 8, "a way's node and point counts");
                break;
            }
        }
        int32_t n_cnt = get_le<int32_t>(wp);
        int32_t p_cnt = get_le<int32_t>(wp + 4);
        wp += 8;
        // What is left of the head's counts: a negative count, as unsigned,
        // exceeds any of them (each is below 2^31). One branch for all.
        const uint32_t un = static_cast<uint32_t>(n_cnt), up = static_cast<uint32_t>(p_cnt);
        left_text -= 2 + l1 + l2;
        if ((un > left_nodes) | (up > left_points) | (left_text < 0)) {
            r->p = wp;
            rd_fail(r, "%s exceed the counts of the head", "way counts");
            break;
        }
        left_nodes -= un;
        left_points -= up;
        size_t need = 26 * static_cast<size_t>(n_cnt) + 8 * static_cast<size_t>(p_cnt);
        if (static_cast<size_t>(end - wp) < need) {
            r->p = wp;
            rd_need(r, need, "way nodes and points");
            break;
        }
        // The arrays through locals: a store into the block could alias w.
        map_waynode *const nodes = reinterpret_cast<map_waynode *>(w + 1);
        map_pos *const points = reinterpret_cast<map_pos *>(nodes + n_cnt);
        w->n_cnt = n_cnt;
        w->p_cnt = p_cnt;
        w->n = nodes;
        w->p = points;
        // The point indices are checked together after the copy: one
        // branch per way instead of one per node.
        uint32_t top_pnr = 0; // largest index seen, negative ones as huge
        const uint8_t *q = wp;
        for (map_waynode *nd = nodes; nd != nodes + n_cnt; nd++, q += 26) {
            if constexpr (std::endian::native == std::endian::little) {
                memcpy(&nd->pos, q, 8);
            } else {
                nd->pos.lon = get_le<float>(q);
                nd->pos.lat = get_le<float>(q + 4);
            }
            nd->to_id = get_le<int64_t>(q + 8);
            nd->to_sid = get_le<uint16_t>(q + 16);
            nd->to_pnr = get_le<int32_t>(q + 18);
            int32_t pnr = get_le<int32_t>(q + 22);
            nd->pnr = pnr;
            top_pnr = std::max(top_pnr, static_cast<uint32_t>(pnr));
        }
        if (n_cnt > 0 && top_pnr >= static_cast<uint32_t>(p_cnt)) {
            int k = 0;
            while (static_cast<uint32_t>(nodes[k].pnr) < static_cast<uint32_t>(p_cnt))
                k++;
            r->p = wp + 26 * k + 22;
            rd_fail(r, "%s outside the way's points", "node point index");
            break;
        }
        wp += 26 * static_cast<size_t>(n_cnt);
        if constexpr (std::endian::native == std::endian::little) {
            memcpy(points, wp, 8 * static_cast<size_t>(p_cnt));
        } else {
            for (int k = 0; k < p_cnt; k++) {
                points[k].lon = get_le<float>(wp + 8 * k);
                points[k].lat = get_le<float>(wp + 8 * k + 4);
            }
        }
        wp += 8 * static_cast<size_t>(p_cnt);
        bump += way_size(n_cnt, p_cnt);
        w->next = nullptr;
        *wlink = w;
        wlink = &w->next;
    }
    if (!r->failed)
        r->p = wp;
    *u_points = h.points - left_points;
    *u_text = h.text - left_text;
    return bump;
}

// Reads the areas into the block from bump on (8-aligned) and links them
// ordered by ascending type, equal types in record order; returns the bump
// past the last. u_points: the points the ways used of the head's count.
// Inlined like the other phases (left alone, the compiler makes it a call).
[[gnu::always_inline]] static inline uint8_t *rd_areas(ls_reader *r, map_hash *mh, const ls_head &h, uint8_t *bump,
                                                       int64_t u_points) {
    // Each area is appended to the chain of its type as it is read, and the
    // chains are joined in type order at the end: the order that moving every
    // area towards the head past all areas of greater type gives, in one pass.
    // A type's chain exists once its bit in type_used is set; only those
    // chains are touched, so a small record pays nothing for the 256 types.
    map_area *type_head[256], *type_last[256];
    uint64_t type_used[4] = {0, 0, 0, 0};
    const int32_t c_areas = h.areas, c_points = h.points;
    const uint8_t *ap = r->p, *const aend = r->end;
    for (int i = 0; i < c_areas && !r->failed; i++) {
        map_area *a = reinterpret_cast<map_area *>(bump);
        if (aend - ap < 14) {
            // Too short: the field-by-field reads name the field it ends in.
            r->p = ap;
            a->id = rd_le<int64_t>(r, "an area id");
            a->type = rd_le<uint8_t>(r, "an area type");
            a->flags = rd_le<uint8_t>(r, "area flags");
            rd_le<int32_t>(r, "an area point count");
            break;
        }
        a->id = get_le<int64_t>(ap);
        a->type = ap[8];
        a->flags = ap[9];
        int32_t p_cnt = get_le<int32_t>(ap + 10);
        ap += 14;
        if (p_cnt < 0 || u_points + p_cnt > c_points) {
            r->p = ap;
            rd_fail(r, "%s exceeds the counts of the head", "area point count");
            break;
        }
        size_t bytes = 8 * static_cast<size_t>(p_cnt);
        if (static_cast<size_t>(aend - ap) < bytes) {
            r->p = ap;
            rd_need(r, bytes, "area points");
            break;
        }
        u_points += p_cnt;
        a->p_cnt = p_cnt;
        a->p = reinterpret_cast<map_pos *>(a + 1);
        if constexpr (std::endian::native == std::endian::little) {
            memcpy(a->p, ap, bytes);
        } else {
            for (int k = 0; k < p_cnt; k++) {
                a->p[k].lon = get_le<float>(ap + 8 * k);
                a->p[k].lat = get_le<float>(ap + 8 * k + 4);
            }
        }
        ap += bytes;
        bump += area_size(p_cnt);
        const unsigned t = a->type;
        const uint64_t bit = 1ULL << (t & 63);
        a->next = nullptr;
        if (type_used[t >> 6] & bit) {
            type_last[t]->next = a;
            a->prev = type_last[t];
        } else {
            type_used[t >> 6] |= bit;
            type_head[t] = a;
            a->prev = nullptr; // the join links the first of a chain to the chain before
        }
        type_last[t] = a;
    }
    if (!r->failed)
        r->p = ap;
    if (c_areas > 0) {
        map_area **link = &mh->areas;
        map_area *prev = nullptr;
        for (int w = 0; w < 4; w++)
            for (uint64_t bits = type_used[w]; bits; bits &= bits - 1) {
                int t = w * 64 + __builtin_ctzll(bits);
                *link = type_head[t];
                type_head[t]->prev = prev;
                prev = type_last[t];
                link = &type_last[t]->next;
            }
        *link = nullptr;
    }
    return bump;
}

// A text of a place or POI shorter than 32 characters, far from the ends of
// the record and of the block: found with one mask of its 32 bytes and copied
// as those 32 bytes to out (what lies past its terminator is overwritten by
// the next text or record, or stays in the block's unused rest). Returns its
// length and moves the cursor past it; -1, with nothing read, for any other
// text. The texts are short and of every length: a search and a copy of
// their exact length cost two calls and a mispredicted branch or two each.
[[gnu::always_inline]] static inline int rd_short_text(ls_reader *r, char *out, const uint8_t *out_end) {
    if (r->failed || r->end - r->p < SHORT_TEXT || out_end - reinterpret_cast<const uint8_t *>(out) < SHORT_TEXT)
        return -1;
    uint32_t zeros = zero_bytes32(r->p);
    if (!zeros)
        return -1;
    int len = __builtin_ctz(zeros);
    memcpy(out, r->p, SHORT_TEXT);
    r->p += len + 1;
    return len;
}

// Reads the places, then the POIs, each record aligned from the block's free
// pointer on, and links them in record order. u_text: the text bytes used
// so far (by the ways).
static void rd_places_pois(ls_reader *r, map_hash *mh, const ls_head &h, int64_t u_text) {
    const int32_t c_places = h.places, c_pois = h.pois, c_text = h.text;
    const uint8_t *const block_end = map_hash_data(mh) + mh->datasize;
    map_place **plink = &mh->places;
    for (int i = 0; i < c_places && !r->failed; i++) {
        map_place *pl = reinterpret_cast<map_place *>(next_record(mh));
        pl->pos = rd_pos(r, "a place position");
        pl->id = rd_le<int64_t>(r, "a place id");
        pl->type = rd_le<uint8_t>(r, "a place type");
        pl->num = rd_le<int32_t>(r, "a place number");
        char *out = reinterpret_cast<char *>(pl + 1);
        for (int k = 0; k < MAP_PLACE_TEXTCNT; k++) {
            int l = rd_short_text(r, out, block_end);
            const char *s = nullptr;
            if (l < 0) {
                s = rd_str(r, &l, "a place text");
                if (r->failed)
                    break;
            }
            u_text += l + 1;
            if (u_text > c_text) {
                rd_fail(r, "%s exceed the counts of the head", "place texts");
                break;
            }
            if (s)
                memcpy(out, s, static_cast<size_t>(l) + 1);
            pl->text[k] = out;
            out += l + 1;
        }
        if (r->failed)
            break;
        mh->free = reinterpret_cast<uint8_t *>(out); // map_place_getsize: the texts end the record
        pl->next = nullptr;
        *plink = pl;
        plink = &pl->next;
    }

    map_poi **ilink = &mh->pois;
    for (int i = 0; i < c_pois && !r->failed; i++) {
        map_poi *po = reinterpret_cast<map_poi *>(next_record(mh));
        po->pos = rd_pos(r, "a POI position");
        po->id = rd_le<int64_t>(r, "a POI id");
        po->type = rd_le<uint8_t>(r, "a POI type");
        char *out = reinterpret_cast<char *>(po + 1);
        for (int k = 0; k < MAP_POI_TEXTCNT; k++) {
            int l = rd_short_text(r, out, block_end);
            const char *s = nullptr;
            if (l < 0) {
                s = rd_str(r, &l, "a POI text");
                if (r->failed)
                    break;
            }
            u_text += l + 1;
            if (u_text > c_text) {
                rd_fail(r, "%s exceed the counts of the head", "POI texts");
                break;
            }
            if (s)
                memcpy(out, s, static_cast<size_t>(l) + 1);
            po->text[k] = out;
            out += l + 1;
        }
        if (r->failed)
            break;
        mh->free = reinterpret_cast<uint8_t *>(out); // map_poi_getsize: the texts end the record
        po->next = nullptr;
        *ilink = po;
        ilink = &po->next;
    }
}

// The phases in the record's order: head, ways, areas, places and POIs.
map_hash *map_ls_data2hash_err(const uint8_t *data, int len, map_ls_error *err) {
    ls_reader rd{data, data, data + (len > 0 ? len : 0), err, false};
    ls_reader *r = &rd;
    if (!data) {
        rd.end = rd.start = rd.p = reinterpret_cast<const uint8_t *>("");
    }
    ls_head h;
    map_hash *mh = rd_head(r, &h);
    if (!mh)
        return nullptr;
    int64_t u_points = 0, u_text = 0;

    // Way and area sizes are multiples of 8: once aligned, free stays aligned
    // until the places.
    static_assert(sizeof(map_way) % 8 == 0 && sizeof(map_area) % 8 == 0 && sizeof(map_waynode) % 8 == 0);
    uint8_t *bump = rd_ways(r, mh, h, next_record(mh), &u_points, &u_text);
    mh->free = rd_areas(r, mh, h, bump, u_points);
    rd_places_pois(r, mh, h, u_text);

    if (r->failed) {
        ml_free(mh);
        return nullptr;
    }
    mh->pos = {0, 0};
    if (mh->free - reinterpret_cast<uint8_t *>(mh) >
        static_cast<ptrdiff_t>(mh->datasize) + static_cast<ptrdiff_t>(sizeof(map_hash))) {
        d_printf("ERROR: map_ls_data2hash buffer overrun! memsize:%d < mh->free-mh:%d", mh->datasize,
                 static_cast<int>(mh->free - reinterpret_cast<uint8_t *>(mh)));
        errorexit(1);
    }
    mh->status &= static_cast<uint8_t>(~MAP_HASH_S_CHANGED);
    return mh;
}

map_hash *map_ls_data2hash(const uint8_t *data, int len) {
    map_ls_error err;
    err.offset = 0;
    err.why[0] = 0;
    map_hash *mh = map_ls_data2hash_err(data, len, &err);
    if (!mh)
        d_printf("map_ls_data2hash: damaged record at byte %lld of %d: %s", static_cast<long long>(err.offset), len,
                 err.why);
    return mh;
}

// --- header

void map_ls_header_unpack(const uint8_t *hdr, map_lsentry *cells, map_lsentry *freelist) {
    for (int i = 0; i < MAP_LS_CELLS; i++, hdr += MAP_LS_ENTRYSIZE) {
        cells[i].pos = get_le<int64_t>(hdr);
        cells[i].size = get_le<int32_t>(hdr + 8);
    }
    for (int i = 0; i < MAP_LS_FREEMAX; i++, hdr += MAP_LS_ENTRYSIZE) {
        freelist[i].pos = get_le<int64_t>(hdr);
        freelist[i].size = get_le<int32_t>(hdr + 8);
    }
}

void map_ls_header_pack(uint8_t *hdr, const map_lsentry *cells, const map_lsentry *freelist) {
    for (int i = 0; i < MAP_LS_CELLS; i++)
        hdr = push_le(push_le(hdr, cells[i].pos), cells[i].size);
    for (int i = 0; i < MAP_LS_FREEMAX; i++)
        hdr = push_le(push_le(hdr, freelist[i].pos), freelist[i].size);
}

int map_ls_header_check(const map_lsentry *cells, const map_lsentry *freelist, int64_t filelen,
                        void (*report)(void *ctx, const char *table, int index, const char *why), void *ctx) {
    int problems = 0;
    auto problem = [&](const char *table, int index, const char *why) {
        problems++;
        if (report)
            report(ctx, table, index, why);
    };
    if (filelen < MAP_LS_HEADERSIZE) {
        problem("header", 0, "file shorter than its header");
        return problems;
    }
    struct span {
        int64_t from, to;
        const char *table;
        int index;
    };
    static span spans[MAP_LS_CELLS + MAP_LS_FREEMAX];
    int nspans = 0;
    auto entry_ok = [&](const char *table, int i, const map_lsentry &e) {
        if (e.pos < MAP_LS_HEADERSIZE)
            problem(table, i, "record position inside the header");
        else if (e.size < MAP_LS_RECORDHEAD || e.size > MAP_LS_RECORDMAX)
            problem(table, i, "record size out of range");
        else if (e.pos > filelen - e.size)
            problem(table, i, "record reaches past the end of the file");
        else {
            spans[nspans++] = {e.pos, e.pos + e.size, table, i};
            return true;
        }
        return false;
    };
    for (int i = 0; i < MAP_LS_CELLS; i++)
        if (cells[i].pos != 0)
            entry_ok("cells", i, cells[i]);
    int64_t count = freelist[0].pos;
    if (count < 0 || count > MAP_LS_FREEMAX - 1) {
        problem("free", 0, "free block count out of range");
    } else {
        int64_t total = 0;
        for (int i = 1; i <= count; i++) {
            entry_ok("free", i, freelist[i]);
            total += freelist[i].size;
        }
        if (total != freelist[0].size)
            problem("free", 0, "free total differs from the sum of the free blocks");
    }
    std::sort(spans, spans + nspans, [](const span &a, const span &b) { return a.from < b.from; });
    int64_t reach = nspans > 0 ? spans[0].to : 0;
    for (int i = 1; i < nspans; i++) {
        if (spans[i].from < reach)
            problem(spans[i].table, spans[i].index, "record overlaps another record");
        if (spans[i].to > reach)
            reach = spans[i].to;
    }
    return problems;
}
