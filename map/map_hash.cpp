// Hash blocks and the first-in first-out block cache table.
#include "map/map_hash.h"

#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_loadsave.h"

#include <cstring>

map_hash **mhash = nullptr;
int mhash_max = 0;
int mhash_pos = 0;

// The cell of each slot's block beside the table, so that a look-up compares
// keys in one array instead of touching every block's header (a scan of the
// whole table was a cache miss per slot). Kept by map_hash_setslot.
static int64_t mhash_key[MAP_HASH_MAX];
constexpr int64_t KEY_EMPTY = -1;

static int64_t cell_key(int x, int y) {
    return (static_cast<int64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}

// The slots by cell: chains of slots whose cells share a bucket, so that a
// look-up, which a draw at a coarse scale makes for thousands of cells (most
// of them not cached), walks a chain of one or two slots instead of the
// whole table. Kept by map_hash_setslot alone, like the keys: a slot is in
// the chain of its key's bucket exactly while it holds a block.
constexpr int BUCKETS = 256;
constexpr int16_t NONE = -1;
static int16_t bucket_head[BUCKETS] = {};
static int16_t slot_next[MAP_HASH_MAX] = {};
static int16_t slot_bucket[MAP_HASH_MAX] = {};
static bool index_ready = false;

static int bucket_of(int64_t key) {
    return static_cast<int>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 56);
}

static void index_clear() {
    for (int16_t &h : bucket_head)
        h = NONE;
    for (int i = 0; i < MAP_HASH_MAX; i++)
        slot_next[i] = slot_bucket[i] = NONE;
    index_ready = true;
}

static void index_unlink(int slot) {
    int b = slot_bucket[slot];
    if (b == NONE)
        return;
    for (int16_t *at = &bucket_head[b]; *at != NONE; at = &slot_next[*at])
        if (*at == slot) {
            *at = slot_next[slot];
            break;
        }
    slot_next[slot] = slot_bucket[slot] = NONE;
}

void map_hash_setslot(int slot, map_hash *mh) {
    if (!index_ready)
        index_clear();
    index_unlink(slot);
    mhash[slot] = mh;
    mhash_key[slot] = mh ? cell_key(mh->pos.x, mh->pos.y) : KEY_EMPTY;
    if (mh) {
        int b = bucket_of(mhash_key[slot]);
        slot_next[slot] = bucket_head[b];
        slot_bucket[slot] = static_cast<int16_t>(b);
        bucket_head[b] = static_cast<int16_t>(slot);
    }
}

// --- blocks

map_hash *map_hash_alloc(int datasize) {
    map_hash *mh =
        static_cast<map_hash *>(ml_malloc_tagged(sizeof(map_hash) + static_cast<size_t>(datasize), "map_hash"));
    memset(mh, 0, sizeof(map_hash));
    mh->free = map_hash_data(mh);
    mh->datasize = datasize;
    return mh;
}

int map_hash_calc_size(int ways, int areas, int pois, int places, int points, int nodes, int textbytes) {
    return ways * static_cast<int>(sizeof(map_way) + 8) + areas * static_cast<int>(sizeof(map_area) + 8) +
           pois * static_cast<int>(sizeof(map_poi) + 8) + places * static_cast<int>(sizeof(map_place) + 8) +
           points * static_cast<int>(sizeof(map_pos) + 8) + nodes * static_cast<int>(sizeof(map_waynode) + 8) +
           textbytes + static_cast<int>(sizeof(map_hash) + 8);
}

uint8_t *map_hash_data(map_hash *mh) {
    return reinterpret_cast<uint8_t *>(mh + 1);
}

int map_hash_getfree_size(const map_hash *mh) {
    const uint8_t *start = reinterpret_cast<const uint8_t *>(mh + 1);
    return static_cast<int>(start + mh->datasize - mh->free);
}

uint8_t *map_hash_getfree_aligned(map_hash *mh, int align) {
    // The data area starts on an 8-byte boundary, so offsets and addresses align alike.
    uintptr_t at = reinterpret_cast<uintptr_t>(mh->free);
    uintptr_t rem = at % static_cast<uintptr_t>(align);
    if (rem)
        mh->free += align - static_cast<int>(rem);
    return mh->free;
}

void map_hash_copy(map_hash *dst, const map_hash *src) {
    dst->status = src->status;
    dst->pos = src->pos;
    dst->wayscnt = dst->areascnt = dst->poiscnt = dst->placescnt = 0;
    dst->ways = nullptr;
    dst->areas = nullptr;
    dst->pois = nullptr;
    dst->places = nullptr;
    int i = 0;
    const map_way *mw = src->ways;
    for (; mw && i < src->wayscnt; mw = mw->next, i++)
        map_way_keep_in_hash(dst, mw);
    if (mw)
        d_printf("%s:%d map_hash_copy all ways copied but: mw != NULL (%p)", "map_hash", __LINE__,
                 static_cast<const void *>(mw));
    i = 0;
    const map_area *ma = src->areas;
    for (; ma && i < src->areascnt; ma = ma->next, i++)
        map_area_add_to_hash(dst, ma);
    if (ma)
        d_printf("%s:%d map_hash_copy all areas copied but: ma != NULL (%p)", "map_hash", __LINE__,
                 static_cast<const void *>(ma));
    i = 0;
    const map_place *mp = src->places;
    for (; mp && i < src->placescnt; mp = mp->next, i++)
        map_place_add_to_hash(dst, mp);
    if (mp)
        d_printf("%s:%d map_hash_copy all places copied but: mp != NULL (%p)", "map_hash", __LINE__,
                 static_cast<const void *>(mp));
    i = 0;
    const map_poi *mpoi = src->pois;
    for (; mpoi && i < src->poiscnt; mpoi = mpoi->next, i++)
        map_poi_add_to_hash(dst, mpoi);
    if (mpoi)
        d_printf("%s:%d map_hash_copy all pois copied but: mpoi != NULL (%p) i:%d poiscnt:%d", "map_hash", __LINE__,
                 static_cast<const void *>(mpoi), i, src->poiscnt);
}

map_hash *map_hash_realloc(map_hash *mh, int size) {
    if (size < mh->datasize)
        size = mh->datasize;
    map_hash *nmh = map_hash_alloc(size);
    map_hash_copy(nmh, mh);
    for (int i = 0; i < mhash_max; i++)
        if (mhash[i] == mh)
            map_hash_setslot(i, nmh);
    ml_free(mh);
    return nmh;
}

// --- the table

map_hash *map_hash_get(float lon, float lat, int flags) {
    return map_hash_geti(map_geo2igeo(lon), map_geo2igeo(lat), flags);
}

static int prev_slot(int pos) {
    return pos - 1 < 0 ? mhash_max - 1 : pos - 1;
}

// Evicts the block of the slot that the next insertion takes and returns that slot.
static int make_room(int line) {
    mhash_pos = prev_slot(mhash_pos);
    if (mhash[mhash_pos]) {
        map_hash *old = mhash[mhash_pos];
        map_hash_free(old, 1);
        // A block may sit in the slot only once; table flag 1 left the slot to us.
        map_hash_setslot(mhash_pos, nullptr);
    }
    if (mhash[mhash_pos])
        d_printf("%s:%d map_hash_add: memory leak: not free spot", "map_hash", line);
    return mhash_pos;
}

map_hash *map_hash_geti(int x, int y, int flags) {
    if (!mhash || mhash_max <= 0)
        return nullptr;
    const int64_t key = cell_key(x, y);
    map_hash *mh;
    // A cell is cached in one slot at most (an insertion follows a miss, and
    // map_hash_add clears the cell's other slots), so its bucket's chain
    // gives the one block there is.
    if (index_ready)
        for (int i = bucket_head[bucket_of(key)]; i != NONE; i = slot_next[i])
            if (i < mhash_max && mhash_key[i] == key && (mh = mhash[i]) && mh->pos.x == x && mh->pos.y == y)
                return mh;
    if (!(flags & MAP_HASH_F_LOAD))
        return nullptr;
    mh = map_load_hash(x, y);
    if (!mh)
        return nullptr;
    int slot = make_room(102);
    map_hash_setslot(slot, mh);
    mh->status &= static_cast<uint8_t>(~MAP_HASH_S_CHANGED);
    return mh;
}

int map_hash_add(map_hash *mh) {
    if (!mh)
        return 0;
    if (!mhash || mhash_max <= 0) {
        // No table (never after map_init): nothing could own the block.
        d_printf("%s:%d map_hash_add: no table", "map_hash", __LINE__);
        errorexit(-1);
    }
    for (int i = 0; i < mhash_max; i++) {
        map_hash *old = mhash[i];
        if (old == mh) {
            // Already cached: it moves to the new slot, so that it is never
            // held twice (the eviction of one slot would free it under the other).
            map_hash_setslot(i, nullptr);
        } else if (old && old->pos.x == mh->pos.x && old->pos.y == mh->pos.y) {
            map_hash_setslot(i, nullptr);
            ml_free(old);
        }
    }
    int slot = make_room(148);
    map_hash_setslot(slot, mh);
    return 1;
}

void map_hash_free(map_hash *mh, int table_flag) {
    if (!mh)
        return;
    if (mh->status & MAP_HASH_S_CHANGED)
        map_save_hash(mh);
    if (table_flag == 0)
        for (int i = 0; i < mhash_max; i++)
            if (mhash[i] == mh)
                map_hash_setslot(i, nullptr);
    ml_free(mh);
}
