// The rule file beside a tile: way speeds and turn restrictions.
//
// Everything little-endian and packed, like the tile file:
//   0   4   magic "TVRL"
//   4   4   u32 version, 1
//   8   4   i32 way count W
//   12  4   i32 turn count T
//   16  9W  ways: i64 id, u8 km/h (1..255), ascending id
//   ..  25T turns: i64 from way id, i64 to way id, f32 via lon, f32 via lat,
//           u8 kind (1 no, 2 only), ascending from way id
// The file is exactly 16 + 9W + 25T bytes long.
//
// Example: one way 7 at 50 km/h and no turns is 25 bytes:
//   5456524c 01000000 01000000 00000000  0700000000000000 32
#include "map/map_rules.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char RULES_MAGIC[4] = {'T', 'V', 'R', 'L'};
constexpr uint32_t RULES_VERSION = 1;
constexpr size_t RULES_HEAD = 16;
// Packed size in the file. In memory a map_rule_way is padded to its 8-byte id, so records are
// copied field by field, never as whole structs.
constexpr size_t RULES_WAY = 9;
constexpr size_t RULES_TURN = 25;

// The loaded files, most recently used first.
map_rules cache[MAP_RULES_CACHE];
// Slots 0 to cache_cnt - 1 are in use and own their arrays, including slots for tiles whose file
// was absent or refused.
int cache_cnt = 0;

// The cast cuts toward zero, which equals rounding down only because the offset keeps the sum at
// or above 0 for valid degrees: -0.5 gives 179, 13.4 gives 193. Latitude uses the same offset, so
// 52.5 gives 232.
int tile_of(float deg) {
    return static_cast<int>(deg + 180.0f);
}

bool put(FILE *f, const void *p, size_t n) {
    return fwrite(p, 1, n, f) == n;
}

// Reads a whole rule file; an absent or unreadable file is no rules.
void load(int tx, int ty, map_rules *out) {
    *out = map_rules{tx, ty, 0, nullptr, 0, nullptr, 0};
    char path[MAP_RULES_NAMELEN];
    map_rules_filename(path, sizeof path, tx, ty);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    // Checked before the allocation, so the file's size bounds the memory taken and len is never
    // 0.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(RULES_HEAD) || st.st_size > MAP_RULES_BYTES_MAX) {
        d_printf("map_rules: %s refused: size", path);
        close(fd);
        return;
    }
    size_t len = static_cast<size_t>(st.st_size);
    auto *buf = static_cast<uint8_t *>(ml_malloc(len));
    if (!buf) {
        close(fd);
        return;
    }
    size_t got = 0;
    // read may deliver fewer bytes than asked for. End of file or an error ends the loop, and the
    // comparison of got with len then refuses the file.
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    char why[96];
    // On a short read the parser is skipped, so why stays unset and out keeps the empty rules
    // assigned at the start.
    if (got != len || map_rules_parse(buf, len, out, why, sizeof why) < 0)
        d_printf("map_rules: %s refused: %s", path, got != len ? "short read" : why);
    out->tx = tx;
    out->ty = ty;
    ml_free(buf);
}

} // namespace

void map_rules_filename_only(char *buf, int size, int tx, int ty) {
    snprintf(buf, static_cast<size_t>(size), "mlon%dlat%d.maprules", tx, ty);
}

// No separator is added, so datapath has to end with its own.
void map_rules_filename(char *buf, int size, int tx, int ty) {
    snprintf(buf, static_cast<size_t>(size), "%smlon%dlat%d.maprules", datapath, tx, ty);
}

// The order of the records isn't checked here, but map_rules_parse refuses a file that breaks it.
// The first failed write stops all later ones. A result of 0 means only that stdio took the bytes;
// an error while flushing shows up when the caller flushes or closes f.
int map_rules_write(FILE *f, const map_rule_way *ways, int ways_cnt, const map_turn *turns, int turns_cnt) {
    bool ok = put(f, RULES_MAGIC, 4) && put(f, &RULES_VERSION, 4) && put(f, &ways_cnt, 4) && put(f, &turns_cnt, 4);
    for (int i = 0; ok && i < ways_cnt; i++)
        ok = put(f, &ways[i].id, 8) && put(f, &ways[i].kmh, 1);
    for (int i = 0; ok && i < turns_cnt; i++)
        ok = put(f, &turns[i].from_id, 8) && put(f, &turns[i].to_id, 8) && put(f, &turns[i].via.lon, 4) &&
             put(f, &turns[i].via.lat, 4) && put(f, &turns[i].kind, 1);
    return ok ? 0 : -1;
}

// Overwrites out without freeing it, so out must not own arrays on entry, but its tx and ty must
// be set because they are kept.
int map_rules_parse(const uint8_t *p, size_t len, map_rules *out, char *why, int why_size) {
    *out = map_rules{out->tx, out->ty, 0, nullptr, 0, nullptr, 0};
    auto fail = [&](const char *reason, size_t at) {
        snprintf(why, static_cast<size_t>(why_size), "%s at 0x%zx", reason, at);
        map_rules_free(out);
        return -1;
    };
    if (len < RULES_HEAD)
        return fail("file shorter than its head", 0);
    if (memcmp(p, RULES_MAGIC, 4) != 0)
        return fail("no rule file magic", 0);
    uint32_t version;
    int32_t wc, tc;
    memcpy(&version, p + 4, 4);
    memcpy(&wc, p + 8, 4);
    memcpy(&tc, p + 12, 4);
    if (version != RULES_VERSION)
        return fail("unknown version", 4);
    // Negative counts are ruled out before the casts, and the 64-bit products can't overflow. One
    // way and two turns need 9 + 50 = 59 bytes after the head, a file of 75. This exact match is
    // what lets the loops below read without bounds checks.
    if (wc < 0 || tc < 0 ||
        static_cast<uint64_t>(wc) * RULES_WAY + static_cast<uint64_t>(tc) * RULES_TURN != len - RULES_HEAD)
        return fail("counts do not match the file size", 8);
    // One block holds the ways, then the turns. Both structs are aligned for their int64_t ids, so
    // the turns may start right behind the last way. With no records there is no block, yet the
    // file still counts as present.
    size_t bytes = sizeof(map_rule_way) * static_cast<size_t>(wc) + sizeof(map_turn) * static_cast<size_t>(tc);
    void *mem = bytes ? ml_malloc(bytes) : nullptr;
    if (bytes && !mem)
        return fail("out of memory", 0);
    out->ways = static_cast<map_rule_way *>(mem);
    out->turns = reinterpret_cast<map_turn *>(out->ways + wc);
    const uint8_t *q = p + RULES_HEAD;
    for (int i = 0; i < wc; i++, q += RULES_WAY) {
        map_rule_way &w = out->ways[i];
        memcpy(&w.id, q, 8);
        w.kmh = q[8];
        out->ways_cnt = i + 1;
        if (w.kmh == 0)
            return fail("way speed 0", static_cast<size_t>(q - p) + 8);
        // Equal ids are refused too, since map_rules_kmh expects at most one speed per way.
        if (i > 0 && out->ways[i - 1].id >= w.id)
            return fail("ways not in ascending order", static_cast<size_t>(q - p));
    }
    for (int i = 0; i < tc; i++, q += RULES_TURN) {
        map_turn &t = out->turns[i];
        memcpy(&t.from_id, q, 8);
        memcpy(&t.to_id, q + 8, 8);
        memcpy(&t.via.lon, q + 16, 4);
        memcpy(&t.via.lat, q + 20, 4);
        t.kind = q[24];
        out->turns_cnt = i + 1;
        if (t.kind != MAP_TURN_NO && t.kind != MAP_TURN_ONLY)
            return fail("unknown turn kind", static_cast<size_t>(q - p) + 24);
        // Equal from ids are fine here: one way can have several restrictions, and they must lie
        // side by side for map_rules_turn_allowed.
        if (i > 0 && out->turns[i - 1].from_id > t.from_id)
            return fail("turns not in ascending order", static_cast<size_t>(q - p));
    }
    out->present = 1;
    return 0;
}

// turns points into the block that starts at ways, even when there are no ways, so one free
// releases both. tx and ty stay.
void map_rules_free(map_rules *r) {
    if (r->ways)
        ml_free(r->ways);
    r->ways = nullptr;
    r->turns = nullptr;
    r->ways_cnt = r->turns_cnt = 0;
    r->present = 0;
}

// The result points to slot 0 and holds only until the next call, which may move, replace or free
// that entry.
const map_rules *map_rules_at(map_pos p) {
    int tx = tile_of(p.lon), ty = tile_of(p.lat);
    int i = 0;
    while (i < cache_cnt && !(cache[i].tx == tx && cache[i].ty == ty))
        i++;
    if (i == cache_cnt) {
        // Each hit moves to the front, so the last slot is the least recently used one.
        if (cache_cnt == MAP_RULES_CACHE)
            map_rules_free(&cache[--cache_cnt]);
        i = cache_cnt++;
        // A failed load stays in the table as empty rules, so the disk isn't tried again for that
        // tile until the entry is dropped or the table is reset.
        load(tx, ty, &cache[i]);
    }
    if (i > 0) {
        // For i = 2, entries 0 and 1 move to 1 and 2, overwriting the hit, so it is saved first.
        // The struct copies carry the array pointers along; nothing is freed or duplicated.
        map_rules hit = cache[i];
        memmove(&cache[1], &cache[0], sizeof(map_rules) * static_cast<size_t>(i));
        cache[0] = hit;
    }
    return &cache[0];
}

int map_rules_kmh(const map_rules *r, int64_t id) {
    const map_rule_way *end = r->ways + r->ways_cnt;
    // Binary search for the first id not below the wanted one. Empty rules give an empty range and
    // so 0, which no stored speed can be.
    const map_rule_way *w = std::partition_point(static_cast<const map_rule_way *>(r->ways), end,
                                                 [id](const map_rule_way &x) { return x.id < id; });
    return w != end && w->id == id ? w->kmh : 0;
}

int map_rules_turn_allowed(const map_rules *r, int64_t from_id, map_pos via, int64_t to_id) {
    const map_turn *end = r->turns + r->turns_cnt;
    const map_turn *first = std::partition_point(static_cast<const map_turn *>(r->turns), end,
                                                 [from_id](const map_turn &x) { return x.from_id < from_id; });
    bool only = false, only_this = false;
    for (const map_turn *tp = first; tp != end && tp->from_id == from_id; tp++) {
        const map_turn &t = *tp;
        // Exact comparison: via must be the very floats stored in the file, as a rounded position
        // would match no restriction.
        if (t.via.lon != via.lon || t.via.lat != via.lat)
            continue;
        // A ban decides at once, so it wins over an "only" entry wherever either stands in the
        // list.
        if (t.kind == MAP_TURN_NO && t.to_id == to_id)
            return 0;
        if (t.kind == MAP_TURN_ONLY) {
            only = true;
            only_this = only_this || t.to_id == to_id;
        }
    }
    // With a single "only" entry to way 8, way 8 gives 1 and way 9 gives 0. Several such entries
    // at one point allow each of their targets; with none, the turn is allowed.
    return !only || only_this;
}

// Pointers handed out by map_rules_at must not be used after this, as their arrays are gone.
void map_rules_reset() {
    for (int i = 0; i < cache_cnt; i++)
        map_rules_free(&cache[i]);
    cache_cnt = 0;
}
