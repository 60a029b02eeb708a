// The routing run: from the choice of a destination to the drive. One loop
// inside route_start waits for a fix, drives the search one step per pass,
// builds the chain when the search reaches the vehicle's way, then follows the
// vehicle along it, keeping distance and bearing to the destination up to date
// from every fix. The loop keeps the window alive through main_wnd_update, so
// the map, the GPS polling and the menus go on working, and route_stop (a
// second "Set Destination", the key, any way out of the program) ends it.
#include "routing/routing.h"

#include "routing/guide_run.h"

#include "core/hooks.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw_gps.h"
#include "gps/gps.h"
#include "map/map_hash.h"
#include "platform/window.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"

#include <cmath>
#include <cstdio>
#include <cstring>

route_source route_src = route_source_gps();
void (*route_pass_hook)() = nullptr;

namespace {

int run_active = 0;   // a route_start loop is in progress
int onway_traced = 0; // the on-the-way trace appears once per program run

const char *const state_names[ROUTE_STATE_CNT] = {"none", "init", "calc", "optimize", "onway", "abort"};

// The way under the vehicle as the GPS display found it, or the nearest
// routable way when that one is a footway, a river or the like (the search
// could never reach it). Recomputed only when the display's answer or the
// position changes.
struct onway_cache {
    bool valid;
    int64_t gid;
    uint16_t gsid;
    float lon, lat;
    int64_t id;
    uint16_t sid;
} cache;

int gps_source_running() {
    return gps_isrunning();
}
const gps_position *gps_source_position() {
    return gps_getposition();
}

void gps_source_onway(int64_t *id, uint16_t *sid) {
    onway_cache &c = cache;
    if (c.valid && c.gid == drawgps_on_way_id && c.gsid == drawgps_on_way_sid && c.lon == drawgps_data.lon &&
        c.lat == drawgps_data.lat) {
        *id = c.id;
        *sid = c.sid;
        return;
    }
    c = {true,
         drawgps_on_way_id,
         drawgps_on_way_sid,
         drawgps_data.lon,
         drawgps_data.lat,
         drawgps_on_way_id,
         drawgps_on_way_sid};
    if (drawgps_on_way_id != 0) {
        map_pos p{drawgps_data.lon, drawgps_data.lat};
        map_hash *mh = map_hash_get(p.lon, p.lat, MAP_HASH_F_LOAD);
        map_way *w = mh ? map_way_find(mh, drawgps_on_way_id, drawgps_on_way_sid) : nullptr;
        if (!w || !map_way_routable(w, 1)) {
            int64_t rid = 0;
            uint16_t rsid = 0;
            route_findclosest(p, nullptr, nullptr, 0, &rid, &rsid);
            c.id = rid;
            c.sid = rsid;
        }
    }
    *id = c.id;
    *sid = c.sid;
}

// Distance and bearing to the destination from P, and the way under the vehicle.
void take_fix(route_data *r, map_pos p) {
    r->dest_vec = map_pos{map_lon2km(r->dest.lon - p.lon, p.lat), map_lat2km(r->dest.lat - p.lat)};
    route_src.onway(&r->onway_id, &r->onway_sid);
    r->pos = p;
    r->dest_dist = sqrtf(r->dest_vec.lon * r->dest_vec.lon + r->dest_vec.lat * r->dest_vec.lat);
    double a = atan2(static_cast<double>(r->dest_vec.lon), static_cast<double>(r->dest_vec.lat)) * 57.29577951308232;
    if (a < 0)
        a += 360.0;
    if (a > 360.0)
        a -= 360.0;
    r->dest_angle = static_cast<float>(a);
}

// The bearing from a to b, degrees 0..360 (0 north, 90 east).
float bearing_deg(map_pos a, map_pos b) {
    double d =
        atan2(static_cast<double>(map_lon2km(b.lon - a.lon, a.lat)), static_cast<double>(map_lat2km(b.lat - a.lat))) *
        57.29577951308232;
    return static_cast<float>(d < 0 ? d + 360.0 : d);
}

// How far a bearing is off the course, 0..180 degrees; 0 when either is not a number.
float course_off(float bearing, float course) {
    if (!std::isfinite(bearing) || !std::isfinite(course))
        return 0;
    float d = std::fabs(std::fmod(bearing - course, 360.0f));
    return d > 180.0f ? 360.0f - d : d;
}

// A new search from where the vehicle is now. The chain and the route list
// stay (they are drawn) until the new chain replaces them.
void research(route_data *r) {
    d_printf("route: left the chain, searching again from %f,%f", r->pos.lon, r->pos.lat);
    guide_reroute();
    r->ways.cnt = 0;
    r->stack1.cnt = 0;
    r->stack2.cnt = 0;
    r->stack3.cnt = 0;
    r->ways.full = r->stack1.full = r->stack2.full = r->stack3.full = 0;
    rtrlrefs_alloc(&r->refs, 0);
    rtrlrefs_alloc(&r->refs, RTREF_GROW);
    key_table_free(r->keys);
    r->cycle = 0;
    r->steps = 0;
    r->closest_dist = -1.0f;
    r->closest_pos = r->dest;
    r->off_fixes = 0;
    r->chain_at = -1;
    r->chain_wait = 0;
    r->state = ROUTE_INIT;
}

// The fix's time of day as "HH:MM:SS" (UTC), for the guidance trace.
struct time_text {
    char t[16];
};
time_text fix_time_text(int32_t seconds) {
    time_text out;
    int s = static_cast<int>(((seconds % 86400) + 86400) % 86400);
    snprintf(out.t, sizeof out.t, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return out;
}

bool lists_full(const route_data *r) {
    return r->ways.full || r->stack1.full || r->stack2.full || r->stack3.full;
}

// The chain entry the vehicle is on: its way, or within ROUTE_OFF_KM of it;
// the entries around the last one are tried first. -1 when off the chain.
int chain_locate(route_data *r) {
    const rtchain &c = r->chain;
    if (c.cnt == 0)
        return -1;
    int from = r->chain_at < 0 ? 0 : r->chain_at;
    for (int k = 0; k < c.cnt; k++) {
        int i = (from + k) % c.cnt;
        if (c.list[i].id == r->onway_id && c.list[i].sid == r->onway_sid)
            return i;
    }
    for (int k = 0; k < c.cnt; k++) {
        int i = (from + k) % c.cnt;
        map_way *w = route_way_get(c.list[i].pos, c.list[i].id, c.list[i].sid, MAP_HASH_F_LOAD);
        if (!w || map_way_distance_bound(w, r->pos) > ROUTE_OFF_KM)
            continue;
        float d = map_way_getdistance(w, r->pos, nullptr);
        if (d >= 0 && d <= ROUTE_OFF_KM)
            return i;
    }
    return -1;
}

// The direction of travel on the vehicle's way at its point sv: +1 in point
// order, -1 against it, 0 when the course says neither (it crosses the way).
int travel_dir(const map_way *w, int sv, float course) {
    int a = sv < w->p_cnt - 1 ? sv : sv - 1;
    float d = course_off(bearing_deg(w->p[a], w->p[a + 1]), course);
    return d < 80.0f ? 1 : (d > 100.0f ? -1 : 0);
}

// True when the vehicle at pos has not yet passed point sv of the way, driving in direction dir.
bool point_ahead(const map_way *w, int sv, int dir, map_pos pos) {
    int nx = sv + dir >= 0 && sv + dir < w->p_cnt ? sv + dir : sv - dir;
    double sign = nx == sv + dir ? 1 : -1;
    double hx = map_lon2km(w->p[nx].lon - w->p[sv].lon, w->p[sv].lat) * sign;
    double hy = map_lat2km(w->p[nx].lat - w->p[sv].lat) * sign;
    double px = map_lon2km(w->p[sv].lon - pos.lon, pos.lat), py = map_lat2km(w->p[sv].lat - pos.lat);
    return px * hx + py * hy >= 0;
}

// True when the chain begins behind the vehicle: along the vehicle's way
// against its direction of travel, or at a point of it already passed.
bool begins_behind(const route_data *r, const map_way *w, int dir, bool sv_ahead) {
    const rtchainway &c = r->chain.list[0];
    if (c.id != w->id || c.sid != w->sid || (route_way_closed(w) && route_way_oneway(w)))
        return false; // a one-way ring is only ever driven on
    return c.last != c.first ? (c.last - c.first) * dir < 0 : !sv_ahead;
}

// The chain, made to begin in the vehicle's direction of travel when it
// moves above walking speed: while it is searched, the vehicle's way leads
// on only through its links ahead of the vehicle (the links behind are set
// aside in the way's block and put back right after). Where no chain leaves
// that way forward, the chain is made as it comes; when it then begins
// behind the vehicle (a dead end ahead, or the destination back along the
// way), its first step is a U-turn. 1 when a chain stands.
int chain_ahead(route_data *r, const gps_position *g) {
    bool moving = g && g->valid && g->speed > ROUTE_WALK_KMH && std::isfinite(g->course);
    map_way *w = moving ? route_way_get(r->pos, r->onway_id, r->onway_sid, MAP_HASH_F_LOAD) : nullptr;
    if (!w || w->p_cnt < 2)
        return route_make_chain(r);
    const int sv = route_nearest_point(w, r->pos);
    const int dir = travel_dir(w, sv, g->course);
    if (dir == 0)
        return route_make_chain(r);
    const bool sv_ahead = point_ahead(w, sv, dir, r->pos);
    const int n_cnt = w->n_cnt;
    int ok = 0;
    map_waynode *saved =
        n_cnt > 0 ? static_cast<map_waynode *>(ml_malloc(sizeof(map_waynode) * static_cast<size_t>(n_cnt))) : nullptr;
    if (saved && !(dir < 0 && route_way_oneway(w))) {
        memcpy(saved, w->n, sizeof(map_waynode) * static_cast<size_t>(n_cnt));
        int k = 0;
        for (int i = 0; i < n_cnt; i++)
            if ((saved[i].pnr - sv) * dir > 0 || (saved[i].pnr == sv && sv_ahead))
                w->n[k++] = saved[i];
        w->n_cnt = k;
        ok = route_make_chain(r);
        // The block may have gone and come back from its file meanwhile: then it is whole already.
        w = route_way_get(r->pos, r->onway_id, r->onway_sid, 0);
        if (w && w->n_cnt <= n_cnt) {
            memcpy(w->n, saved, sizeof(map_waynode) * static_cast<size_t>(n_cnt));
            w->n_cnt = n_cnt;
        }
        // The steps were made while the way's links were set aside: again with all of them.
        if (ok)
            guide_build_chain(&r->chain, MAP_HASH_F_LOAD);
    }
    ml_free(saved);
    if (!ok)
        ok = route_make_chain(r);
    w = ok ? route_way_get(r->pos, r->onway_id, r->onway_sid, MAP_HASH_F_LOAD) : nullptr;
    if (w && begins_behind(r, w, dir, sv_ahead)) {
        d_printf("route: the chain begins behind the vehicle; turn around");
        guide_start_with_uturn();
    }
    return ok;
}

// The chain from where the vehicle is (chain_ahead); following it starts
// there as it stands. 1 when it stands.
int make_chain(route_data *r, const gps_position *g) {
    int ok = chain_ahead(r, g);
    if (ok)
        guide_track(r->pos);
    return ok;
}

// Where the vehicle is on the driven part of the chain (each chain way from
// its first to its last point, in driving order, as guidance lays it out):
// the chain entry, or -1 when it is further than ROUTE_OFF_KM from it. *back
// is set once it has driven ROUTE_BACK_KM back along the chain. Without the
// laid-out points (a chain way that could not be read) the whole ways count.
int driven_part_locate(route_data *r, bool *back) {
    if (guide_points_cnt() == 0)
        return chain_locate(r);
    guide_track(r->pos);
    *back = guide_current.back_km >= ROUTE_BACK_KM;
    if (guide_current.off_km > ROUTE_OFF_KM)
        return -1;
    int leg = guide_leg_at(guide_current.along_km);
    return leg >= 0 && leg < r->chain.cnt ? leg : -1;
}

} // namespace

const char *route_state_name(int state) {
    return state >= 0 && state < ROUTE_STATE_CNT ? state_names[state] : "unknown";
}

route_source route_source_gps() {
    return route_source{gps_source_running, gps_source_position, gps_source_onway};
}

void routing_reset() {
    route_free(route);
    route = nullptr;
    run_active = 0;
    onway_traced = 0;
    cache = {};
    route_way_cache_reset();
    guide_reset();
    guide_follow_reset();
    route_src = route_source_gps();
    route_pass_hook = nullptr;
    route_mode = ROUTE_MODE_SHORTEST;
}

int route_running() {
    return run_active;
}

void route_start(map_pos dest) {
    route_run(dest, 0);
}

void route_run(map_pos dest, int once) {
    if (run_active)
        return;
    run_active = 1;
    if (route)
        route_free(route);
    route = nullptr;
    route = route_alloc(nullptr, ROUTE_WAYS_INIT, ROUTE_STACK_INIT);
    d_printf("*********************************************");
    d_printf("route_start to: %f,%f", dest.lon, dest.lat);
    route->state = ROUTE_NONE;
    route->dest = dest;
    route->chain_at = -1;
    // The destination's way is the nearest way the search can expand.
    route_findclosest(route->dest, &route->dest_closest, route->dest_name, MAP_W_NAMELEN, &route->dest_id,
                      &route->dest_sid);
    d_printf("  wayid: %lld:%d", static_cast<long long>(route->dest_id), route->dest_sid);
    d_printf("   name: %s", route->dest_name);
    route->closest_dist = -1.0f;
    route->closest_pos = route->dest;
    route->state = ROUTE_INIT;
    long passes = 0;
    bool have_fix = false;
    map_pos last{0, 0};
    for (;;) {
        route_data *r = route;
        if (r && route_src.isrunning()) {
            const gps_position *g = route_src.position();
            bool moved = false;
            if (g->valid) {
                map_pos p{g->lon, g->lat};
                moved = !have_fix || p.lon != last.lon || p.lat != last.lat;
                have_fix = true;
                last = p;
                int64_t before_id = r->onway_id;
                uint16_t before_sid = r->onway_sid;
                take_fix(r, p);
                if (r->state == ROUTE_INIT) {
                    r->start = p;
                    r->steps = 0;
                    r->searches++;
                    route_calc(r);
                    r->state = ROUTE_CALC;
                } else if (r->state == ROUTE_CALC && (r->onway_id != before_id || r->onway_sid != before_sid)) {
                    route_check_inside(r);
                }
            }
            switch (r->state) {
            case ROUTE_CALC:
                route_calc(r);
                if (r->state == ROUTE_CALC && (r->steps >= ROUTE_STEPS_MAX || lists_full(r))) {
                    d_printf("route: search given up after %d steps (%d expanded)", r->steps, r->ways.cnt);
                    r->state = ROUTE_ABORT;
                }
                // The vehicle's way was reached, but not so that the vehicle can drive
                // on from where it is: every few steps, and once more when the search
                // runs dry, see whether the ways found now connect.
                if (r->chain_wait > 0 && (r->state == ROUTE_ABORT || --r->chain_wait == 0)) {
                    if (make_chain(r, g)) {
                        r->state = ROUTE_OPTIMIZE;
                        r->chain_wait = -1;
                    } else if (r->state == ROUTE_CALC)
                        r->chain_wait = ROUTE_CHAIN_RETRY;
                }
                break;
            case ROUTE_OPTIMIZE:
                // The chain searches every cell it needs: without one there is no legal drive.
                if (r->chain_wait != -1 && !make_chain(r, g)) {
                    d_printf("route: no legal drive from the vehicle's way to the destination");
                    r->state = ROUTE_ABORT;
                    break;
                }
                r->chain_wait = 0;
                route_optimize(r);
                break;
            case ROUTE_ONWAY:
                if (moved) {
                    route_onway(r);
                    if (r->state == ROUTE_ONWAY)
                        guide_on_fix(r->pos, g->speed, fix_time_text(g->time).t);
                }
                break;
            default:
                break;
            }
        }
        if (route && route->state == ROUTE_CALC) {
            if (passes % ROUTE_UPDATE_PASSES == 0)
                main_wnd_update();
        } else {
            // Outside the search a pass has nothing to do but take the next
            // event: wait for input up to a millisecond first, so that a drive
            // (or a wait for the GPS) does not keep a core busy.
            wnd_wait_input(ROUTE_IDLE_WAIT_MS);
            main_wnd_update();
        }
        passes++;
        if (route_pass_hook)
            route_pass_hook();
        if (!route || route->state == ROUTE_NONE || route->state == ROUTE_ABORT)
            break;
        if (once && route->state == ROUTE_ONWAY)
            break;
    }
    d_printf("*********************************************");
    d_printf("route_start: finished or aborted");
    run_active = 0;
}

void route_stop() {
    d_printf("*********************************************");
    d_printf("route_stop");
    if (route)
        route->state = ROUTE_ABORT;
}

void route_toggle(map_pos dest) {
    if (run_active)
        route_stop();
    else
        route_start(dest);
}

int route_optway(route_data *r, const map_way *w) {
    return 0;
}

int route_optrefs(route_data *r, rtref *ref) {
    int changed;
    do {
        changed = 0;
        for (int i = 0; i < ref->ways_cnt; i++)
            if (route_optway(r, nullptr))
                changed = 1;
    } while (changed);
    return 0;
}

void route_optimize(route_data *r) {
    for (int i = 0; i < r->refs.cnt && r->state == ROUTE_OPTIMIZE; i++)
        route_optrefs(r, &r->refs.list[i]);
    if (r->state == ROUTE_OPTIMIZE)
        r->state = ROUTE_ONWAY;
}

void route_onway(route_data *r) {
    if (!onway_traced) {
        d_printf("route_onway: we are on the way... ");
        onway_traced = 1;
    }
    if (!r->arrived && map_getdistance(r->pos, r->dest_closest) <= ROUTE_ARRIVE_KM) {
        d_printf("route_onway: arrived at %f,%f", r->pos.lon, r->pos.lat);
        r->arrived = 1;
    }
    bool back = false;
    int at = driven_part_locate(r, &back);
    if (at >= 0) {
        r->chain_at = at;
        r->off_fixes = 0;
    }
    // After the arrival the driver may go where he likes.
    if (r->arrived)
        return;
    if (back) {
        d_printf("route: driving against the chain's direction");
        research(r);
    } else if (at < 0 && ++r->off_fixes >= ROUTE_OFF_FIXES) {
        research(r);
    }
}
