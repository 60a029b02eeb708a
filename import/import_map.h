// The importer's own model between the OpenStreetMap reader and the map
// writers: the tag table that gives every feature its way, area, place or POI
// class, the way and polygon geometry that fits objects to the cell grid, and
// the steps from an input file to tile files and the name index.
#pragma once

#include "map/map_coord.h"
#include "map/map_object.h"
#include "map/map_rules.h"

#include <cstdint>
#include <string>
#include <vector>

// --- the tag table
enum imp_kind : uint8_t { IMP_WAY, IMP_AREA, IMP_PLACE, IMP_POI };

// Way flag bits as drawing and routing read them (map/map_object.h).
constexpr uint8_t IMP_WF_ONEWAY = MAP_WF_ONEWAY;           // drive only in point order (unless IMP_WF_BOTHWAYS)
constexpr uint8_t IMP_WF_OUTLINE = MAP_WF_OUTLINE;         // drawn as an outline only (tunnels)
constexpr uint8_t IMP_WF_BOTHWAYS = MAP_WF_BOTHWAYS;       // the one-way mark does not bind routing (reversible lanes)
constexpr uint8_t IMP_WF_PRIO0 = MAP_WF_PRIO0;             // routing takes it first (links, roundabouts)
constexpr uint8_t IMP_WF_NOCAR = MAP_WF_NOCAR;             // closed to cars
constexpr uint8_t IMP_WF_DESTINATION = MAP_WF_DESTINATION; // cars only to reach a place on it

// One row: a feature whose tag key=value (value nullptr: any value but "no")
// gets kind, type and flags; word names its kind in the index.
struct imp_rule {
    imp_kind kind;
    const char *key;
    const char *value;
    uint8_t type;
    uint8_t flags;
    const char *word;
};

// The whole table, in the order in which the rules are tried.
extern const imp_rule imp_rules[];
extern const int imp_rules_cnt;

// A tag list seen by the classifier (keys and values of one object).
struct imp_tags {
    const char *const *kv; // key, value, key, value, ...
    int cnt;               // pairs
};
const char *imp_tag(const imp_tags &t, const char *key);
// The first rule of that kind that matches the tags, or nullptr.
const imp_rule *imp_classify(imp_kind kind, const imp_tags &t);
// Way flags from oneway, junction and tunnel (and the rule's own flags);
// *reverse is set for ways mapped against their point order (oneway=-1).
// oneway:motorcar, oneway:motor_vehicle and oneway:vehicle are read before oneway.
uint8_t imp_way_flags(const imp_rule *r, const imp_tags &t, bool *reverse);
// What a car may do on a way or pass at a node, from access, vehicle,
// motor_vehicle and motorcar: the most specific key with a known value wins.
enum imp_access : uint8_t {
    IMP_ACCESS_UNKNOWN = 0, // no key with a known value: the class decides (open)
    IMP_ACCESS_OPEN,        // yes, permissive, designated, ...
    IMP_ACCESS_CLOSED,      // no, private, agricultural, forestry, emergency, psv, bus, delivery
    IMP_ACCESS_DESTINATION, // destination
};
// The car access of the tags; *ignored counts the values read as no information.
imp_access imp_car_access(const imp_tags &t, long *ignored);
// True for a barrier node a car cannot pass (bollards, blocks, ...; any
// barrier whose car access is closed).
bool imp_barrier_blocks(const imp_tags &t, long *ignored);
// The speed a way's maxspeed value gives, km/h (mph converted, at most 255);
// 0 when absent or not a plain speed (then *bad is set for a value that was there).
int imp_maxspeed(const char *v, bool *bad);
// The speed of a highway class without maxspeed, km/h; 0 for a class cars do not drive.
int imp_class_kmh(const char *highway);
// The kind of a turn restriction value ("no_left_turn", "only_straight_on"):
// MAP_TURN_NO, MAP_TURN_ONLY, or 0 when it is neither.
uint8_t imp_turn_kind(const char *v);
// True when an except value (";"-separated) names cars.
bool imp_except_cars(const char *v);
// True for the place and way types that settle a street's settlement.
bool imp_is_settlement(uint8_t place_type);
// Cuts s to at most max bytes on a character boundary.
std::string imp_cut(const char *s, size_t max);

// --- geometry (degrees; cells as map_pos2ipos gives them)
// The way's points cut into pieces at every cell border: piece k holds the
// points of one cell and ends on the border point where the line leaves it;
// the next piece starts on the same border, nudged into its own cell, so that
// every point of a piece but its last lies in the piece's cell.
struct imp_piece_geom {
    std::vector<map_pos> p;
    std::vector<int> src; // for each point: index of the input point, -1 for a border point
    map_ipos cell;
};
void imp_cut_way(const std::vector<map_pos> &pts, std::vector<imp_piece_geom> *out);
// The points of a polyline kept when it is simplified to tol km (indices, first and last included).
std::vector<int> imp_simplify(const std::vector<map_pos> &pts, float tol_km);

// A polygon with holes (rings without their closing point).
struct imp_polygon {
    std::vector<map_pos> outer;
    std::vector<std::vector<map_pos>> inner;
};
// One clipped piece: a single point list (holes joined through the outer
// ring, for even-odd filling) whose first point lies in cell.
struct imp_area_piece {
    std::vector<map_pos> p;
    map_ipos cell;
};
// Clips the polygons of one area to every cell they cover; a polygon over
// more than cells_max cells is kept whole in the cell of its first point.
// A polygon over many cells is clipped on up to 2^par_levels threads.
void imp_clip_area(const std::vector<imp_polygon> &polys, std::vector<imp_area_piece> *out, long cells_max = 40000,
                   int par_levels = 0);
// Repeats points of a clipped piece so that those on its cell's border stay
// among the points that the thinned drawing of coarse scales keeps.
void imp_pad_border_points(imp_area_piece *pc);
// A point moved by the least amount into cell c (nudged up to a few float
// steps); false when it cannot be brought there.
bool imp_into_cell(map_pos *p, map_ipos c);

// --- the sea
// One coastline way: its node ids and their positions (ok 0 where the node
// is missing from the file).
struct imp_coastline {
    std::vector<int64_t> refs;
    std::vector<map_pos> p;
    std::vector<char> ok;
};
// The sea inside the box W,S,E,N (degrees) as water polygons, from the
// coastline ways (land on their left), islands as holes. 0 with the polygons
// (none when no coastline crosses the box; *why then says so); -1 with no
// polygons and the reason in *why when the coastlines cannot be closed.
int imp_sea(const std::vector<imp_coastline> &ways, double w, double s, double e, double n,
            std::vector<imp_polygon> *out, std::string *why);

// --- the import
// The default memory budget: a quarter of a 4 GB board.
constexpr size_t IMP_MEMORY_DEFAULT = size_t{1} << 30;
struct imp_options {
    bool bbox = false;
    double w = 0, s = 0, e = 0, n = 0; // degrees
    bool progress = true;              // progress lines on stderr
    // Where the node locations and the clipped area pieces wait: 0 by the
    // input's size, 1 in memory, 2 in files of the build directory.
    int scratch = 0;
    // The memory the import may use, bytes: it bounds the buffers of the
    // spill files, and an import whose largest part (the cells of one
    // column of a tile, with their way and area pieces) would not fit stops
    // before it writes anything.
    size_t memory = IMP_MEMORY_DEFAULT;
};
struct imp_stats {
    long ways = 0, pieces = 0, nodes = 0, areas = 0, area_pieces = 0, places = 0, pois = 0, index = 0, tiles = 0;
    long dropped = 0;   // areas left out of cells that would have grown too large
    long addresses = 0; // house numbers and interpolation lines in search.mapaddr
    // Car routing: ways closed to cars, destination-only ways, barriers that
    // cut a road, turn restrictions kept; values read as no information.
    long closed = 0, destination = 0, barriers = 0, turns = 0;
    long bad_access = 0, bad_maxspeed = 0, bad_turns = 0, via_way_turns = 0;
};
// Reads the input and writes tile files, search.mapidx and its companions
// search.mapaddr and search.mapkeys into the current
// data directory (datapath). 0 on success; -1 with a one-line reason in *err.
int imp_run(const char *input, const imp_options &opt, imp_stats *st, std::string *err);
