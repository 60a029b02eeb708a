// The four kinds of map objects (ways with their nodes, areas, places and
// points of interest), their sizes, copies and add operations, and the queries
// on ways that drawing, the GPS display and routing use. Every record lives
// inside the hash block of its cell (map_hash.h), with its points, nodes and
// texts directly behind it; all pointers of a record point into that block.
#pragma once

#include "map/map_coord.h"

#include <cstdint>

constexpr int MAP_W_NAMELEN = 64;     // way name and reference fields, terminator included
constexpr int MAP_PLACE_TEXTCNT = 5;  // texts of a place; index 3 is the label
constexpr int MAP_POI_TEXTCNT = 2;    // texts of a POI; index 0 is the label
constexpr int MAP_CHECKREF_LEN = 512; // work buffer of map_way_checkref, terminator included

struct map_hash;

// Way classes (`type`): drawing style and band, and whether cars are routed on them.
enum map_way_class : uint8_t {
    MAP_WAY_MOTORWAY = 0,   // motorway, trunk and their links; routing's first open list
    MAP_WAY_MAIN = 1,       // primary, secondary, tertiary and their links; the second list
    MAP_WAY_FOOT = 2,       // pedestrian streets, footways, paths, steps, cycleways
    MAP_WAY_STREET = 3,     // unclassified roads, residential streets
    MAP_WAY_TRACK = 4,      // tracks
    MAP_WAY_WATER = 5,      // rivers, streams, canals, drains, ditches
    MAP_WAY_RAIL = 6,       // railways and tramways
    MAP_WAY_BORDER = 7,     // administrative borders
    MAP_WAY_SERVICE = 8,    // service roads
    MAP_WAY_MINOR = 9,      // living streets, roads of unknown class
    MAP_WAY_CLASS_CNT = 10, // types from here on are unknown to this reader: never routed
};

// Way flag bits (`flags`).
constexpr uint8_t MAP_WF_ONEWAY = 1;       // driven only in point order ...
constexpr uint8_t MAP_WF_OUTLINE = 2;      // drawn as an outline only (tunnels)
constexpr uint8_t MAP_WF_BOTHWAYS = 4;     // ... unless this bit is set too (reversible lanes)
constexpr uint8_t MAP_WF_PRIO0 = 16;       // links and roundabouts: the route search takes them first
constexpr uint8_t MAP_WF_NOCAR = 32;       // closed to cars (private, buses only, ...): never routed
                                           // except as the way under the start or the destination
constexpr uint8_t MAP_WF_DESTINATION = 64; // cars only to reach a place on it: routed with a penalty

// One connection of a way to another way (or a marked point of the way itself).
struct map_waynode {
    int32_t pnr;     // index into the owning way's p of the point the node lies on
    map_pos pos;     // position of the node; its cell holds the way it leads to
    int64_t to_id;   // id of the way the node leads to
    uint16_t to_sid; // sid of that way
    int32_t to_pnr;  // index of the node's point within that way
};

// A line; keyed by (id, sid), printed as "%lld:%d".
struct map_way {
    int64_t id;
    uint16_t sid;             // pieces of one long way share id and differ in sid
    uint8_t type;             // way class (drawing style, routing exclusions)
    uint8_t flags;            // flag bits for drawing and routing
    char name[MAP_W_NAMELEN]; // always terminated, at most 63 characters
    char ref[MAP_W_NAMELEN];  // ";"-separated references, always terminated
    map_waynode *n;           // n_cnt nodes, inside the block
    int32_t n_cnt;
    map_pos *p; // p_cnt points in line order, inside the block
    int32_t p_cnt;
    map_way *next; // next way of the block's list, nullptr at the end
};

// A filled polygon; keyed by id.
struct map_area {
    int64_t id;
    uint8_t type;  // area class: style and drawing order
    uint8_t flags; // stored and loaded, no meaning to the viewer
    map_pos *p;    // p_cnt polygon points, inside the block
    int32_t p_cnt;
    map_area *prev; // previous area; kept only while a block is being loaded
    map_area *next; // next area of the block's list
};

// A named settlement; keyed by id.
struct map_place {
    map_pos pos;
    int64_t id;
    uint8_t type;                        // place class: label font and zoom levels
    int32_t num;                         // carried along, not interpreted
    const char *text[MAP_PLACE_TEXTCNT]; // inside the block, never nullptr after a load
    map_place *next;
};

// A point of interest; keyed by id.
struct map_poi {
    map_pos pos;
    int64_t id;
    uint8_t type;                      // POI class: mark and whether it is drawn
    const char *text[MAP_POI_TEXTCNT]; // inside the block, never nullptr after a load
    map_poi *next;
};

// The record layouts keep every record and its arrays on 8-byte boundaries.
static_assert(sizeof(map_way) % 8 == 0 && sizeof(map_waynode) % 8 == 0 && sizeof(map_pos) == 8);
static_assert(sizeof(map_area) % 8 == 0);

// --- sizes (bytes a record takes in a block, arrays and texts included)
int map_way_getsize(const map_way *w);
int map_area_getsize(const map_area *a);
int map_place_getsize(const map_place *p);
int map_poi_getsize(const map_poi *p);

// --- copies into block memory (dst has room for the size above; next is not touched)
void map_way_copy(map_way *dst, const map_way *src);
void map_area_copy(map_area *dst, const map_area *src);
void map_place_copy(map_place *dst, const map_place *src);
void map_poi_copy(map_poi *dst, const map_poi *src);

// --- adding (flags are the cache flags of map_hash_get; 1 loads the cell first)
// 1 when added to the block of its cell (created or grown as needed); 0 for a way without points.
int map_way_add(const map_way *w, int flags);
int map_area_add(const map_area *a, int flags);
int map_place_add(const map_place *p, int flags);
int map_poi_add(const map_poi *p, int flags);
// Appends a copy to the block (which must have room), replacing any record of
// the same key, and marks the block changed; returns 1. A way whose first point
// lies outside the block's cell is refused with 0 (traced), the block unchanged.
int map_way_add_to_hash(map_hash *mh, const map_way *w);
// The same without the cell check, for copying a block whose ways were loaded
// from a tile file (a stored way may start outside its cell); returns 1.
int map_way_keep_in_hash(map_hash *mh, const map_way *w);
int map_area_add_to_hash(map_hash *mh, const map_area *a);
int map_place_add_to_hash(map_hash *mh, const map_place *p);
int map_poi_add_to_hash(map_hash *mh, const map_poi *p);

// The bounding box of a way in degrees (points and node positions), for the
// lower bound of its distance.
struct map_way_box {
    float lon0, lon1; // west and east edge
    float lat0, lat1; // south and north edge
};

// --- queries on ways
// 1 for a class cars may drive (0, 1, 3, 8, 9).
int map_way_class_routable(int type);
// 1 when a car is routed on the way: a class cars drive and not closed to
// them; with as_end set a way closed to cars counts too (the way under the
// start or the destination of a route).
int map_way_routable(const map_way *w, int as_end);
// First way of the block with that key; nullptr (traced when the block exists) otherwise.
map_way *map_way_find(map_hash *mh, int64_t id, uint16_t sid);
// Distance in km from p to the way (nodes add a segment from their point to
// their position); -1 for a missing way or one without points. *c (optional)
// receives the closest point.
float map_way_getdistance(const map_way *w, map_pos p, map_pos *c);
// A lower bound in km of map_way_getdistance(w, p) from the way's bounding
// box (its points and node positions), kept below the computed distance by a
// margin larger than its rounding: a way whose bound exceeds the best distance
// found so far cannot be closer. 0 when nothing is known (no points, a first
// point that is not a number, p not a number).
float map_way_distance_bound(const map_way *w, map_pos p);
// The same in two steps, for callers that keep the boxes: the box of w's
// points and node positions (false, nothing written, when the way gives no
// bound as above), and the bound from a box. The bound of a box that holds
// others is at most theirs, but for float rounding (a millionth).
bool map_way_box_of(const map_way *w, map_way_box *out);
float map_way_box_bound(const map_way_box &b, map_pos p);
// Grows a to hold b.
void map_way_box_add(map_way_box *a, const map_way_box &b);
// Searches the block of p's cell (loading it) for the closest way: 0 when there
// is no block, else 1 with the outputs of the closest way filled (each optional;
// the name gets name, else ref, else nothing (empty), as a bounded copy
// without added terminator).
int map_way_findclosest(const map_pos *p, map_pos *c, char *name, int namelen, int64_t *id, uint16_t *sid);
// Length in km along the way between two point indices; -1 for either means the whole way.
float map_way_getlenght(const map_way *w, int a, int b);
// The sum that map_way_getlenght makes, with seg(i) the length of segment
// i - 1 .. i: for callers that keep the segment lengths (the same sum in the
// same order, so the same float).
template <typename Seg> float map_way_sum_segments(const map_way *w, int a, int b, Seg seg) {
    if (a == -1 || b == -1) {
        a = 0;
        b = w->p_cnt;
    }
    if (a > b) {
        int t = a;
        a = b;
        b = t;
    }
    float sum = 0.0f;
    for (int i = a + 1; i < w->p_cnt && i <= b; i++)
        if (i >= 1)
            sum += seg(i);
    return sum;
}
// How many of a's ";"-separated references occur in b; 0 when either is missing or empty.
int map_way_checkref(const char *a, const char *b);
// Traces the way with its points and nodes.
void map_way_print(const map_way *w);
