// The rules a car route needs beside a tile's ways: the speed of every road
// way and the turn restrictions at the junctions of the tile. They live in a
// file of their own beside the tile file ("mlon%dlat%d.maprules"), so that
// the tile files keep the layout every reader of them knows; the import
// writes it with the tile, the download fetches it with the tile. A tile
// without the file routes with the speeds of the way classes and without
// restrictions. Loaded files are kept in a small table, newest first.
#pragma once

#include "map/map_coord.h"

#include <cstdint>
#include <cstdio>

constexpr int MAP_RULES_CACHE = 16;           // rule files kept loaded
constexpr int MAP_RULES_BYTES_MAX = 64 << 20; // larger files are refused
constexpr int MAP_RULES_NAMELEN = 128;        // file names and paths, terminator included

enum map_turn_kind : uint8_t {
    MAP_TURN_NO = 1,   // the turn from the from way to the to way at the via point is forbidden
    MAP_TURN_ONLY = 2, // from the from way at the via point only this turn is allowed
};

// The speed of one way (all its pieces), km/h.
struct map_rule_way {
    int64_t id;
    uint8_t kmh; // 1..255
};
// One turn restriction: from way, via point (the junction's node position
// as the ways' nodes carry it), to way.
struct map_turn {
    int64_t from_id;
    int64_t to_id;
    map_pos via;
    uint8_t kind; // map_turn_kind
};

// The rules of one tile; the arrays are one tracked block.
struct map_rules {
    int tx, ty;         // tile numbers (whole parts of lon + 180, lat + 180)
    int present;        // 1 when the tile's file was read, 0 when it is absent or refused
    map_rule_way *ways; // ways_cnt, ascending id
    int ways_cnt;
    map_turn *turns; // turns_cnt, ascending from_id
    int turns_cnt;
};

// --- files
// "mlon%dlat%d.maprules" of a tile; the path with the data directory in front.
void map_rules_filename_only(char *buf, int size, int tx, int ty);
void map_rules_filename(char *buf, int size, int tx, int ty);
// Writes the rules (ways ascending by id, turns ascending by from_id) to f: 0, or -1 on a write error.
int map_rules_write(FILE *f, const map_rule_way *ways, int ways_cnt, const map_turn *turns, int turns_cnt);
// Parses a rule file of len bytes into out (arrays allocated): 0, or -1 with a
// short reason in why (size bytes) and out left empty.
int map_rules_parse(const uint8_t *p, size_t len, map_rules *out, char *why, int why_size);
// Frees the arrays of out.
void map_rules_free(map_rules *out);

// --- queries (through the table of loaded files)
// The rules of the tile that holds p (read from the data directory on first use).
const map_rules *map_rules_at(map_pos p);
// km/h of way id in the rules; 0 when they do not name it.
int map_rules_kmh(const map_rules *r, int64_t id);
// 1 when the turn from way from_id onto way to_id at the junction at via may be driven.
int map_rules_turn_allowed(const map_rules *r, int64_t from_id, map_pos via, int64_t to_id);
// Forgets every loaded file (a new data directory, a new import, tests).
void map_rules_reset();
