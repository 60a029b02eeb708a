// Routing: the one routing state `route` with its work lists, the best-first
// search that runs from the destination's way back to the way under the
// vehicle, the routing run that drives it from the choice of a destination to
// the drive itself, the chain of ways a driver follows, and the route overlay
// of the map view. Every list and table here is a block of the tracked
// allocator; the map ways they name live in the block cache and are looked up
// again by (id, sid) and a position in their cell whenever they are needed.
#pragma once

#include "core/key_table.h"

struct draw_label_box;

#include "map/map_coord.h"
#include "map/map_object.h"

#include <cstdint>
#include <ctime>

struct gps_position;
struct route_data;
struct gfx_linestyle;

constexpr int RTL_GROW = 256;         // entries a work list grows by
constexpr int RTREF_GROW = 128;       // names (and ways of one name) the reference table grows by
constexpr int RTREF_NAMELEN = 64;     // one reference name, terminator included
constexpr int ROUTE_WAYS_INIT = 512;  // capacity of `ways` at a routing start
constexpr int ROUTE_STACK_INIT = 256; // capacity of each open list at a routing start
// The largest capacity a work list may reach: one more growth step would ask
// the tracked allocator for a block above its limit, which ends the process.
constexpr int RTL_MAX = static_cast<int>(8000000 / 56 / RTL_GROW * RTL_GROW); // 142848 entries
// Search steps after which a search that has not reached the vehicle gives up.
constexpr int ROUTE_STEPS_MAX = 400000;
// Steps between two tries of the chain once the vehicle's way was reached
// against its direction (a one-way way entered behind the vehicle).
constexpr int ROUTE_CHAIN_RETRY = 32;
constexpr int ROUTE_UPDATE_PASSES = 200; // passes of the search between two window events
constexpr int ROUTE_IDLE_WAIT_MS = 1;    // longest wait for input per pass outside the search

// The vehicle has left the chain when this many fixes in a row lie further
// than ROUTE_OFF_KM from the chain's driven part; the search then starts anew.
constexpr float ROUTE_OFF_KM = 0.05f;
constexpr int ROUTE_OFF_FIXES = 5;
// The vehicle has left the chain as well once it has driven this far back along it.
constexpr float ROUTE_BACK_KM = 0.05f;
// Above this speed (km/h) the course over ground is the direction of travel a chain starts in.
constexpr float ROUTE_WALK_KMH = 7.0f;
// The vehicle has arrived when it comes this close to the destination's road point.
constexpr float ROUTE_ARRIVE_KM = 0.05f;
// The way under the start or the destination is the nearest routable way
// within this distance, in whichever cell it lies.
constexpr float ROUTE_NEAR_KM = 0.5f;

// What the chain is best at (the setting route_mode, `torvanel route --fastest`).
enum route_mode_kind : int { ROUTE_MODE_SHORTEST = 0, ROUTE_MODE_FASTEST = 1 };
extern int route_mode; // ROUTE_MODE_SHORTEST unless set
// "shortest", "fastest".
const char *route_mode_name(int mode);
// The mode of a name; -1 for another text.
int route_mode_parse(const char *s);
// Speeds above this (km/h) count as this: the fastest search's estimate
// drives the straight distance at it, so no drive may be faster.
constexpr int ROUTE_KMH_MAX = 130;
// Cost of entering a way for destination traffic only from another way, so
// that a chain takes one only to reach a place on it or behind it.
constexpr float ROUTE_DEST_PENALTY_KM = 10.0f; // shortest
constexpr float ROUTE_DEST_PENALTY_S = 900.0f; // fastest
// States (way, entry point) the chain search may hold: it loads the cells it
// needs, and stops without a chain at this many (the whole road network of
// a country the size of Andorra takes about a tenth of it). Its tables then
// stay within the tracked allocator's block limit.
constexpr int CHAIN_STATES_MAX = 190000;

// Routing states (`state`), with the names `torvanel route` prints.
enum route_state : int32_t {
    ROUTE_NONE = 0,     // just created; the run ends when it sees this state
    ROUTE_INIT = 1,     // destination known, waiting for a valid fix
    ROUTE_CALC = 2,     // search running
    ROUTE_OPTIMIZE = 3, // the search reached the vehicle's way
    ROUTE_ONWAY = 4,    // following the chain: distance and bearing kept up to date
    ROUTE_ABORT = 5,    // stopped by the user or failed
};
constexpr int ROUTE_STATE_CNT = 6;
// "none", "init", "calc", "optimize", "onway", "abort"; "unknown" outside the range.
const char *route_state_name(int state);

// Way flags the search reads (map/map_object.h has them all).
constexpr uint8_t ROUTE_F_ONEWAY = MAP_WF_ONEWAY;     // driven only in point order ...
constexpr uint8_t ROUTE_F_BOTHWAYS = MAP_WF_BOTHWAYS; // ... unless this bit is set too
constexpr uint8_t ROUTE_F_PRIO0 = MAP_WF_PRIO0;       // every entry for the way gets priority 0
// 1 when the way is the one under the start or the destination of the run
// (routed even when closed to cars).
int route_way_is_end(const route_data *r, int64_t id, uint16_t sid);
// 1 when the way may only be driven in the order of its points.
int route_way_oneway(const map_way *w);
// 1 when the way's last point is its first (a roundabout drawn as one way).
int route_way_closed(const map_way *w);
// km driven along the way from point from to point to: against the point
// order of a one-way way only round a closed one; -1 when it cannot be driven.
float route_drive_len(const map_way *w, int from, int to);

// One search entry: a way reached by the search. Copied by value; two entries
// denote the same way when id and sid are equal.
struct rtway {
    int64_t id;
    uint16_t sid;
    map_pos pos;         // a position inside the way's cell (where it was reached; the destination for the first entry)
    int32_t pnr;         // point of the way at which the search entered it
    float dist2dest;     // km along ways from the destination to that point
    float dist2pos;      // km, least distance of the way's node points from the vehicle
    int32_t step;        // changes of road counted from the destination
    float prio;          // lower is better; 0 is taken before all others
    int32_t cycle_calc;  // `cycle` when the priority was computed
    int32_t cycle_check; // `cycle` when the entry was expanded; -1 until then
    float deltadistr;    // dist2pos minus that of the entry it was reached from
};
static_assert(sizeof(rtway) == 56);

// A growable array of entries.
struct rtwaylist {
    rtway *list; // the entries, nullptr while the capacity is 0
    int max;     // capacity
    int cnt;     // entries in use
    int full;    // 1 once an insertion was refused at RTL_MAX entries
};

// One way under a reference name, and one name with its ways.
struct rtrefway {
    int64_t id;
    uint16_t sid;
    uint8_t type;
    map_pos pos; // the way's first point
    int32_t grp; // ways of one name that touch each other share a group
};
struct rtref {
    char name[RTREF_NAMELEN];
    rtrefway *ways; // ways_cnt of ways_max, one tracked block per name
    int grp_cnt;    // last group number handed out
    int ways_cnt;
    int ways_max;
};
struct rtreflist {
    rtref *list;
    int cnt;
    int max;
};

// One way of the chain a driver follows, in driving order: the way is driven
// from point first to point last (first > last on a way driven against its
// point order). pos lies in the way's cell, to find it again.
struct rtchainway {
    int64_t id;
    uint16_t sid;
    int32_t first; // point index where the driver enters the way
    int32_t last;  // point index where the driver leaves it (the destination's point on the last way)
    map_pos pos;   // a position inside the way's cell
    float len;     // km along the way from first to last
    float time_s;  // seconds to drive len at the way's speed
};
// The chain: from the vehicle's way (first entry) to the destination's way (last).
struct rtchain {
    rtchainway *list; // cnt entries, one tracked block; nullptr when empty
    int cnt;
    int max;
    float len;    // km, the sum of the entries' len
    float time_s; // seconds, the sum of the entries' time_s
};

// Which list holds a way. A way is held by at most one of ways, stack1,
// stack2 and stack3 at a time (an entry replaces the one it beats), so the
// table of the state (way key -> rtkey_list) answers where to look without a scan.
enum rtkey_list : uint8_t { RTK_NONE = 0, RTK_WAYS, RTK_STACK1, RTK_STACK2, RTK_STACK3 };
// A way's key, for the tables of the search and the chain (core/key_table.h).
struct rtkey {
    int64_t id;
    uint16_t sid;
    bool operator==(const rtkey &o) const { return id == o.id && sid == o.sid; }
};
inline unsigned key_hash(const rtkey &k) {
    uint64_t h =
        (static_cast<uint64_t>(k.id) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(k.sid) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<unsigned>(h >> 32);
}

// The routing state; at most one exists, reached through `route`.
struct route_data {
    map_pos start;    // vehicle position when the search began
    int64_t start_id; // way under the vehicle when the search began
    uint16_t start_sid;
    int64_t onway_id; // way under the vehicle now
    uint16_t onway_sid;
    map_pos pos;      // vehicle position now
    map_pos dest;     // destination
    map_pos dest_vec; // km (east, north) from pos to dest
    int64_t dest_id;  // way closest to the destination; 0 when none
    uint16_t dest_sid;
    map_pos dest_closest;          // point of that way closest to the destination
    char dest_name[MAP_W_NAMELEN]; // its name, or else its ref
    rtreflist refs;                // reference-name table
    int32_t state;                 // route_state
    float dest_dist;               // km, straight from pos to dest
    float dest_angle;              // degrees 0..360 from pos to dest, 0 north, 90 east
    float closest_dist;            // km, least node-to-vehicle distance met by the search; -1 none yet
    map_pos closest_pos;           // first point of the way that gave closest_dist
    rtwaylist ways;                // expanded ways, newest first
    rtwaylist stack1;              // open entries for ways of type 0
    rtwaylist stack2;              // open entries for ways of type 1
    rtwaylist stack3;              // open entries for all other types, and the first entry
    rtwaylist route;               // the found route: the chain's ways in driving order once it stands
    int32_t cycle;                 // counter of priority computations and expansions
    // Beyond the search itself:
    rtchain chain;         // the chain in driving order; kept while a new search runs
    int32_t steps;         // search steps of the current search
    int32_t searches;      // searches of this run (1 + the searches after leaving the chain)
    int32_t chain_at;      // index in chain of the way the vehicle is on; -1 off the chain
    int32_t off_fixes;     // fixes in a row off the chain
    int32_t chain_wait;    // steps until the chain is tried again; 0 not waiting, -1 the chain was just built
    int32_t arrived;       // 1 once the vehicle came within ROUTE_ARRIVE_KM of dest_closest
    key_table<rtkey> keys; // which list holds each way (rtkey_list); one tracked block
    map_waynode *scratch;  // copy of the expanded way's nodes (the way's block may go)
    int32_t scratch_max;
};

extern route_data *route; // nullptr before the first routing run

// Where the routing run reads the vehicle from: the GPS by default; the
// command-line run and the tests put a source of their own here.
struct route_source {
    int (*isrunning)();                        // non-zero while positions arrive
    const gps_position *(*position)();         // the position record; its valid flag tells whether it is usable
    void (*onway)(int64_t *id, uint16_t *sid); // the routable way under the last valid position; 0 when none
};
extern route_source route_src;
// The source the program uses: gps_isrunning, gps_getposition and the way the
// GPS display found (or, when that one is not routable, the nearest routable way).
route_source route_source_gps();

// Called once per pass of the routing loop when set; nullptr by default. Set
// by `torvanel route` (it counts the records read), bench_route and tests.
extern void (*route_pass_hook)();

// --- start and reset
// Frees the routing state and puts the flags, the source and the hooks back (tests).
void routing_reset();

// --- work lists
// The state (a new zeroed one for nullptr) with refs at least 128, ways resized
// to ways_max and the open lists to stack_max; route stays as it is.
route_data *route_alloc(route_data *r, int ways_max, int stack_max);
// Frees the reference table, the lists, the chain and the state; nullptr: nothing.
void route_free(route_data *r);
// Resizes the array to max entries (cnt cut to it); 0 frees it. Out of memory is fatal.
void rtl_realloc(rtwaylist *l, int max);
// Inserts a copy at index 0.
void rtl_fifo_push(rtwaylist *l, const rtway *e);
// Appends a copy.
void rtl_lifo_push(rtwaylist *l, const rtway *e);
// Copies the last entry into *out and removes it: 1; empty list: 0, *out untouched.
int rtl_pop(rtwaylist *l, rtway *out);
// Inserts a copy behind every entry of a prio greater than or equal to its own.
void rtl_addsorted(rtwaylist *l, const rtway *e);
// Removes the entry at index i; an index out of range does nothing.
void rtl_delete(rtwaylist *l, int i);
// Index of the entry of the same way, searching from the end; -1 when absent.
int rtl_find(const rtwaylist *l, const rtway *e);
// Traces the list.
void rtl_debug(const rtwaylist *l);
// Table capacity: 0 frees every name's ways and the table; else grows to max.
void rtrlrefs_alloc(rtreflist *t, int max);
// Way array of one name: 0 frees it; else grows to max.
void rtrefways_realloc(rtref *r, int max);
// Adds the way under each reference name of its ref text.
void rtrl_addway(rtreflist *t, const map_way *w);
// Adds the way under one name.
void rtrl_addwayname(rtreflist *t, const map_way *w, const char *name);

// --- the search
// One search step: may set ROUTE_CALC, ROUTE_OPTIMIZE or ROUTE_ABORT.
void route_calc(route_data *r);
// Takes the next entry from the open lists: 1, or 0 when they are empty.
int route_popstack(route_data *r, rtway *out);
// Expands the entry's way: 1, or 0 when the way is missing or not routable.
int route_checkway(route_data *r, rtway *e);
// Fills the new entry's distances, deltadistr, prio and cycle numbers; 1.
int route_calc_way(route_data *r, const rtway *e, const map_way *w, rtway *n, const map_way *w2);
// The way (id, sid) in the block of p's cell (loaded when load is
// MAP_HASH_F_LOAD), through a small cache of recent look-ups; nullptr when absent.
map_way *route_way_get(map_pos p, int64_t id, uint16_t sid, int load);
// Forgets the cached look-ups (tests that rebuild blocks at the same addresses).
void route_way_cache_reset();
// Index of the way's point nearest to p (0 for a way without points).
int route_nearest_point(const map_way *w, map_pos p);
// The early finish: while searching, when the vehicle's way is already among
// the expanded ways, files it in the route list and sets ROUTE_OPTIMIZE; 1 then.
int route_check_inside(route_data *r);
// The routable way nearest to p within ROUTE_NEAR_KM, in p's cell or a
// neighbour (a way closed to cars counts: it may be the start's or the
// destination's): 1 with id, sid (and the closest point, the name) filled,
// 0 when there is none.
int route_findclosest(map_pos p, map_pos *c, char *name, int namelen, int64_t *id, uint16_t *sid);
// The way (id, sid) in the cell of p or of a neighbour within ROUTE_NEAR_KM,
// with a position inside its cell in *cell; nullptr when none holds it.
map_way *route_way_near(map_pos p, int64_t id, uint16_t sid, map_pos *cell);

// --- the chain
// Builds the chain from the vehicle's way to the destination's way: the best
// legal drive (route_mode) over every cell needed, loaded as the search goes;
// fills chain and the route list. 1 when it stands, 0 when there is no legal
// drive (chain and route left as they were).
int route_make_chain(route_data *r);
// The current chain (nullptr before a routing run); entries in driving order.
const rtchain *route_get_chain();
// km/h of a way (pos inside its cell): its rule file's speed, else its class's; at most ROUTE_KMH_MAX.
int route_way_kmh(const map_way *w, map_pos pos);
// What is left of the chain from the vehicle on: km along it and seconds; 0 without a chain.
void route_remaining(const route_data *r, float *km, float *secs);

// --- the routing run
// A routing run to dest (degrees): returns when it ends (ROUTE_ABORT, ROUTE_NONE,
// or no state). Returns at once while a run is in progress.
void route_start(map_pos dest);
// The same; with once set the run also ends when the chain stands and the
// vehicle is on the way (the run of `torvanel route`).
void route_run(map_pos dest, int once);
// Sets ROUTE_ABORT on the state when there is one; safe at any time.
void route_stop();
// 1 while a routing run is in progress.
int route_running();
// Starts a run to dest, or stops the run in progress (the key and the menu's "Set Destination").
void route_toggle(map_pos dest);
// The optimisation step: walks the reference table, changes nothing, sets ROUTE_ONWAY.
void route_optimize(route_data *r);
// Optimisation of one reference name: changes nothing; 0.
int route_optrefs(route_data *r, rtref *ref);
// 0; no caller.
int route_optway(route_data *r, const map_way *w);
// The on-the-way step: follows the vehicle along the chain, notes the arrival,
// and starts a new search once the vehicle has left the chain for good.
void route_onway(route_data *r);

// --- display
// The route overlay into img_screen; nothing without a routing state (the
// map view's draw_hook.route, set by app_bind).
void draw_gui_route();
// The boxes of the screen the route display covers now (the compass strip
// while a route exists, the guidance panel while the chain is driven), for
// the map's street names to keep clear of; up to max, returns the count
// (part of the map view's draw_hook.label_keepout, set by app_bind).
int route_label_keepout(draw_label_box *boxes, int max);
// The closest point of the route to the vehicle in *out; 0 without a routing
// state (the map view's draw_hook.route_closest, set by app_bind).
int route_closest_pos(map_pos *out);
// Draws the ways of a list (the route list from entry to exit point) into img_screen.
void draw_routelist(const rtwaylist *l, gfx_linestyle style);
// Where a heading (degrees) stands on the compass strip for the course: 1 and
// the pixel column (cx the strip's middle, one pixel per degree), 0 when it is
// more than 100 degrees off the course.
int route_strip_x(float heading, float course, int cx, int *x);
// The state line of the overlay for the state (as drawn), into buf; on the
// way it adds what is left of the chain ("onway dist: 1.2km route 1.6km").
void route_state_text(const route_data *r, char *buf, int size);
// The time left and the arrival time of day for secs more from now (local
// time, minutes rounded up): "12 min, 14:32", "1 h 05 min, 15:40".
void route_time_text(float secs, time_t now, char *buf, int size);
