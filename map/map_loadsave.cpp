// The map cache lifecycle: setting the tables up, loading a cell on a miss,
// writing changed blocks back, flushing, clearing, and refresh requests.
#include "map/map_loadsave.h"

#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_rules.h"
#include "map/map_webload.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

void map_lsrecord_reset();

// --- names

// The decimal digits of v (with its sign) at e; returns the end.
static char *put_int(char *e, int v) {
    char d[12];
    int n = 0;
    unsigned int m = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
    do {
        d[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m && n < 11);
    if (v < 0)
        *e++ = '-';
    while (n > 0)
        *e++ = d[--n];
    return e;
}

// "<dir>mlon<X>lat<Y>.mapdata" into buf as snprintf would write it (cut to
// size - 1 bytes, always terminated), without its format parsing: a draw at a
// coarse scale asks for the tile name of thousands of empty cells.
static void tile_name(char *buf, int size, const char *dir, int x, int y) {
    if (size <= 0)
        return;
    char t[CONFIG_PATHLEN + 48];
    size_t n = strnlen(dir, CONFIG_PATHLEN);
    memcpy(t, dir, n);
    char *e = t + n;
    memcpy(e, "mlon", 4);
    e = put_int(e + 4, x / MAP_LSHASHFACTOR);
    memcpy(e, "lat", 3);
    e = put_int(e + 3, y / MAP_LSHASHFACTOR);
    memcpy(e, ".mapdata", 8);
    e += 8;
    size_t len = static_cast<size_t>(e - t);
    size_t keep = len < static_cast<size_t>(size) ? len : static_cast<size_t>(size) - 1;
    memcpy(buf, t, keep);
    buf[keep] = 0;
}

void map_ls_get_filename_only(char *buf, int size, int x, int y) {
    tile_name(buf, size, "", x, y);
}

void map_ls_get_filename(char *buf, int size, int x, int y) {
    tile_name(buf, size, datapath, x, y);
}

// --- start and clearing

void map_init() {
    d_printf("map_init");
    d_printf("  MAP_HASH_DEGFACTOR: %f", static_cast<double>(MAP_HASH_DEGFACTOR));
    d_printf("  MAP_LSHASHFACTOR: %d", MAP_LSHASHFACTOR);
    d_printf("  MAP_LSSTAT_MAX: %d", MAP_LSSTAT_MAX);
    d_printf("  MAP_WEB_DELTA: %f", static_cast<double>(MAP_WEB_DELTA));
    // Allocated only when absent, so a repeated call reuses the records and just resets them.
    if (!mlsstat_records) {
        mlsstat_records = static_cast<map_lsstat *>(ml_malloc(sizeof(map_lsstat) * MAP_LSSTAT_MAX));
        ml_addinfo(mlsstat_records, "mlsstat");
    }
    // Only what says whether a slot holds a file is cleared. A slot's index
    // arrays (a quarter of a megabyte each) are written in full when it takes
    // a file (map_ls_statget) and never read before; left alone until then
    // they take no memory.
    for (int i = 0; i < MAP_LSSTAT_MAX; i++) {
        map_lsstat *ls = &mlsstat_records[i];
        ls->fname[0] = 0;
        ls->fnametmp[0] = 0;
        ls->r_fd = ls->w_fd = 0;
        ls->changed = ls->damaged = 0;
        // mlsstat holds pointers into the single mlsstat_records allocation; the slots are never
        // freed one by one.
        mlsstat[i] = ls;
    }
    if (!mhash) {
        mhash = static_cast<map_hash **>(ml_malloc(sizeof(map_hash *) * MAP_HASH_MAX));
        ml_addinfo(mhash, "mhash");
    }
    mhash_max = MAP_HASH_MAX;
    for (int i = 0; i < MAP_HASH_MAX; i++)
        map_hash_setslot(i, nullptr);
    // The ring fills downwards: make_room steps back before it inserts, so with 128 slots the
    // start is 64 and the first block lands in slot 63.
    mhash_pos = mhash_max / 2;
}

void map_clear() {
    d_printf("map_clean enter");
    map_rules_reset();
    if (mhash) {
        d_printf("map_clean mhash reset");
        for (int i = 0; i < mhash_max; i++) {
            map_hash *mh = mhash[i];
            if (!mh)
                continue;
            // A block may appear in one slot only, but be safe against doubles.
            for (int k = i; k < mhash_max; k++)
                if (mhash[k] == mh)
                    map_hash_setslot(k, nullptr);
            ml_free(mh);
        }
        ml_free(mhash);
        mhash = nullptr;
        mhash_max = 0;
    }
    if (mlsstat_records) {
        d_printf("map_clean mlsstat reset");
        for (int i = 0; i < MAP_LSSTAT_MAX; i++)
            if (mlsstat[i]->r_fd || mlsstat[i]->w_fd)
                map_ls_statclose(mlsstat[i]);
        ml_free(mlsstat_records);
        mlsstat_records = nullptr;
        memset(mlsstat, 0, sizeof mlsstat);
    }
    map_init();
    d_printf("map_clean left");
}

void map_loadsave_reset() {
    map_rules_reset();
    if (mhash) {
        for (int i = 0; i < mhash_max; i++) {
            map_hash *mh = mhash[i];
            if (!mh)
                continue;
            for (int k = i; k < mhash_max; k++)
                if (mhash[k] == mh)
                    mhash[k] = nullptr;
            ml_free(mh);
        }
        ml_free(mhash);
    }
    mhash = nullptr;
    mhash_max = 0;
    mhash_pos = 0;
    if (mlsstat_records) {
        // Close the handles without writing anything: a reset forgets.
        for (int i = 0; i < MAP_LSSTAT_MAX; i++) {
            if (mlsstat_records[i].r_fd > 0)
                close(mlsstat_records[i].r_fd);
            if (mlsstat_records[i].w_fd > 0)
                close(mlsstat_records[i].w_fd);
        }
        ml_free(mlsstat_records);
    }
    mlsstat_records = nullptr;
    memset(mlsstat, 0, sizeof mlsstat);
    memset(&mlss, 0, sizeof mlss);
    map_ls_crashhook = nullptr;
    map_ls_failure_clear();
    map_lsrecord_reset();
}

// --- the cache

map_hash *map_load_hash(int x, int y) {
    char fn[MAP_LS_FNAMELEN];
    map_ls_get_filename(fn, sizeof fn, x, y);
    if (!mlsstat_records)
        return nullptr;
    map_lsstat *ls = map_ls_statget(fn);
    if (!ls) {
        d_printf("WARN: map_load_hash no pointer to mlss structure (fn:%s igeo:%d,%d)", fn, x, y);
        return nullptr;
    }
    int size = 0;
    const uint8_t *data = map_ls_loaddata(ls, &size, x, y);
    if (!data)
        return nullptr;
    map_ls_error err{};
    map_hash *mh = map_ls_data2hash_err(data, size, &err);
    if (!mh) {
        // Only this cell is lost: the file's other cells and the saves into it
        // go on (a rebuild copies the record over byte for byte).
        d_printf("map_load_hash '%s' cell %d,%d: damaged record at byte %lld: %s", fn, x, y,
                 static_cast<long long>(err.offset), err.why);
        return nullptr;
    }
    // map_hash_alloc leaves the cell unset, and look-ups and saves both depend on it. The block is
    // in no slot yet; map_hash_geti enters it.
    mh->pos = {x, y};
    return mh;
}

// Returns the first way whose first point lies outside the block's cell, or nullptr. mh->pos must
// be set; ways without points are skipped because they have no p[0] to test.
const map_way *map_ls_stray_way(const map_hash *mh) {
    for (const map_way *w = mh->ways; w; w = w->next) {
        if (w->p_cnt <= 0)
            continue;
        map_ipos ip = map_pos2ipos(w->p[0]);
        if (ip.x != mh->pos.x || ip.y != mh->pos.y)
            return w;
    }
    return nullptr;
}

// Returns 1 only when the block was written. 0 means either nothing to save or a failure; after a
// failure the changed bit is still set.
int map_save_hash(map_hash *mh) {
    if (!(mh->status & MAP_HASH_S_CHANGED))
        return 0;
    char fn[MAP_LS_FNAMELEN];
    map_ls_get_filename(fn, sizeof fn, mh->pos.x, mh->pos.y);
    if (!mlsstat_records)
        return 0;
    map_lsstat *ls = map_ls_statget(fn);
    if (!ls) {
        d_printf("WARN: map_save_hash no pointer to mlss structure (fn:%s igeo:%d,%d)", fn, mh->pos.x, mh->pos.y);
        return 0;
    }
    int size = 0;
    uint8_t *data = map_ls_hash2data(mh, &size);
    if (!map_ls_savedata(ls, data, size, mh->pos.x, mh->pos.y))
        return 0;
    mh->status &= static_cast<uint8_t>(~MAP_HASH_S_CHANGED);
    return 1;
}

void map_save_all() {
    int i = 0;
    while (mhash && i < mhash_max) {
        map_hash *mh = mhash[i];
        if (!mh || !(mh->status & MAP_HASH_S_CHANGED)) {
            main_wnd_update();
            i++;
            continue;
        }
        // Flag 0 keeps this look-up from loading, so it cannot insert a block and evict mh. A
        // mismatch is only traced.
        if (map_hash_geti(mh->pos.x, mh->pos.y, 0) != mh)
            d_printf("%s:%d something went wrong mhash != map_hash_get", "map_loadsave", 1100);
        // The bit is cleared even when saving failed: the scan restarts at slot 0 after each
        // attempt and would otherwise meet the same block forever.
        if (map_save_hash(mh) == 0)
            mh->status &= static_cast<uint8_t>(~MAP_HASH_S_CHANGED);
        i = 0;
    }
    // Files are closed only after the last block is written, as the saves above use these slots.
    if (mlsstat_records)
        for (int k = 0; k < MAP_LSSTAT_MAX; k++)
            if (mlsstat[k]->fname[0])
                map_ls_statclose(mlsstat[k]);
}

void map_debug() {
    d_printf("**** Mapinformation");
    d_printf("Hash Information:");
    for (int i = 0; i < mhash_max; i++)
        if (mhash[i])
            d_printf("  mhash[%d] : prt:%p", i, static_cast<void *>(mhash[i]));
}

// --- refresh requests

void map_refresh(float lon, float lat) {
    int x = map_geo2igeo(lon), y = map_geo2igeo(lat);
    char name[MAP_LS_FNAMELEN], path[MAP_LS_FNAMELEN];
    map_ls_get_filename_only(name, sizeof name, x, y);
    map_ls_get_filename(path, sizeof path, x, y);
    map_webload_with_rules(name, path, nullptr);
}

void map_refreshblock_each(map_pos a, map_pos b, float margin, void (*fn)(void *ctx, int col, int row), void *ctx) {
    // Each corner's longitude is scaled at its own latitude; y is km north of the equator.
    float x1 = map_lon2km(a.lon, a.lat), y1 = map_lat2km(a.lat);
    float x2 = map_lon2km(b.lon, b.lat), y2 = map_lat2km(b.lat);
    if (x1 > x2) {
        float t = x1;
        x1 = x2;
        x2 = t;
    }
    // The swaps make x1,y1 the north-west corner and x2,y2 the south-east one, so the margin below
    // widens outwards on all sides.
    if (y1 < y2) {
        float t = y1;
        y1 = y2;
        y2 = t;
    }
    x1 -= margin;
    y1 += margin;
    x2 += margin;
    y2 -= margin;
    d_printf(" km %g,%g --> %g,%g", x1, y1, x2, y2);
    // Rows run from south to north, both ends included. A margin of 10 km adds about 0.09 degrees
    // of latitude, some 7 cells, on each side before the division into tiles.
    int r_from = map_geo2igeo(map_km2lat(y2)) / MAP_LSHASHFACTOR;
    int r_to = map_geo2igeo(map_km2lat(y1)) / MAP_LSHASHFACTOR;
    for (int r = r_from; r <= r_to; r++) {
        // The column range is worked out anew for each row, at its south edge, because a degree of
        // longitude shrinks towards the poles: 10 km are about 7 cells at the equator but 14 at
        // latitude 60.
        float rlat = map_igeo2geo(r * MAP_LSHASHFACTOR);
        int c_from = map_geo2igeo(map_km2lon(x1, rlat)) / MAP_LSHASHFACTOR;
        int c_to = map_geo2igeo(map_km2lon(x2, rlat)) / MAP_LSHASHFACTOR;
        for (int c = c_from; c <= c_to; c++)
            fn(ctx, c, r);
    }
}

// One tile of a rectangle refresh; once the user has cancelled a download
// (*stop set), the tiles after it are left alone.
static void refresh_tile(void *stop, int c, int r) {
    bool *cancelled = static_cast<bool *>(stop);
    if (*cancelled)
        return;
    char name[MAP_LS_FNAMELEN], path[MAP_LS_FNAMELEN], prefix[32];
    map_ls_get_filename_only(name, sizeof name, c * MAP_LSHASHFACTOR, r * MAP_LSHASHFACTOR);
    map_ls_get_filename(path, sizeof path, c * MAP_LSHASHFACTOR, r * MAP_LSHASHFACTOR);
    snprintf(prefix, sizeof prefix, "%d,%d  ", r, c);
    map_webload_with_rules(name, path, prefix);
    *cancelled = map_web_cancelled() != 0;
}

void map_refreshblock(map_pos a, map_pos b, float margin) {
    bool cancelled = false;
    map_refreshblock_each(a, b, margin, refresh_tile, &cancelled);
}
