// Manoeuvres from a route's chain of ways, and the vehicle's progress along it.
#include "routing/guidance.h"

#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "map/map_object.h"
#include "routing/routing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

guide_step *guide_steps = nullptr;
int guide_steps_cnt = 0;
float guide_length_km = 0;
int guide_generation = 0;

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr float AT_STEP_KM = 0.02f;      // closer than this the instruction is the action alone
constexpr float SAME_ROAD_KM = 0.3f;     // a name that comes back this soon was a bridge or a ramp of the road
constexpr float LOCATE_BEHIND_KM = 0.1f; // the chain searched behind the last answer (a vehicle going back)

// What the walk keeps of one way of the chain (blocks may go while later cells load).
struct leg_info {
    int64_t id;
    uint16_t sid;
    map_pos pos; // inside the way's cell
    bool ring;   // a roundabout drawn as one closed one-way way
    int dir;     // +1 driven in point order (also round a ring past its point 0), -1 against it
    float len;   // km along the leg
    char name[GUIDE_NAMELEN];
};

// One point of the chain as driven.
struct chain_point {
    map_pos p;
    float at_km; // along the chain from its start
    int leg;     // the leg driven from this point on
    int in_leg;  // the leg that arrives here (leg, except where the chain passes from one leg to the next)
    int32_t pnr; // the point's index on the in_leg's way
    int32_t out; // its index on the leg's way
    int node0;   // first of the point's copied links in node_list; node_cnt of them
    int node_cnt;
    int alts;     // ways a car may take from here besides the one driven
    bool passage; // the chain passes from one leg to the next here
};

// A way link at a chain point, copied while the way's block is at hand.
struct node_copy {
    map_pos pos;
    int64_t to_id;
    uint16_t to_sid;
    int32_t to_pnr;
};

leg_info *legs_info = nullptr;
int legs_cnt = 0;
chain_point *points = nullptr;
int points_cnt = 0, points_max = 0;
node_copy *node_list = nullptr;
int nodes_cnt = 0, nodes_max = 0;
int steps_max = 0;
int locate_hint = 0; // segment where the vehicle was found last

// On a closed way the first and the last point are one place.
bool same_place(int a, int b, bool closed, int p_cnt) {
    return a == b || (closed && (a == 0 || a == p_cnt - 1) && (b == 0 || b == p_cnt - 1));
}

// A closed way that goes somewhere: a piece of a few copies of one point
// (the importer leaves such pieces) is closed too, but leads nowhere.
bool is_loop(const map_way *w) {
    return route_way_closed(w) && map_way_getlenght(w, -1, -1) > 0.001f;
}

// Appends the way's links at point pnr to node_list; how many.
int copy_nodes(const map_way *w, int pnr) {
    bool closed = is_loop(w);
    int n = 0;
    for (int k = 0; k < w->n_cnt; k++) {
        if (!same_place(w->n[k].pnr, pnr, closed, w->p_cnt) ||
            !ml_grow(&node_list, &nodes_max, nodes_cnt + 1, 256, "guidends"))
            continue;
        const map_waynode &nd = w->n[k];
        node_list[nodes_cnt++] = {nd.pos, nd.to_id, nd.to_sid, nd.to_pnr};
        n++;
    }
    return n;
}

void add_point(const map_way *w, int leg, int pnr) {
    if (!ml_grow(&points, &points_max, points_cnt + 1, 1024, "guidepts"))
        return;
    map_pos p = w->p[pnr];
    float at = 0;
    if (points_cnt > 0)
        at = points[points_cnt - 1].at_km + map_getdistance(points[points_cnt - 1].p, p);
    int node0 = nodes_cnt;
    int cnt = copy_nodes(w, pnr);
    points[points_cnt++] = {p, at, leg, leg, pnr, pnr, node0, cnt, 0, false};
}

// The bearing from a to b in degrees, 0 north, 90 east; 0 for one point.
double bearing(map_pos a, map_pos b) {
    double dx = map_lon2km(b.lon - a.lon, (a.lat + b.lat) / 2);
    double dy = map_lat2km(b.lat - a.lat);
    if (dx == 0 && dy == 0)
        return 0;
    return std::atan2(dx, dy) * 180.0 / PI;
}

// The point of the chain at chain distance at (clamped to the chain).
map_pos point_at(float at) {
    if (points_cnt == 0)
        return {0, 0};
    if (at <= 0)
        return points[0].p;
    for (int i = 1; i < points_cnt; i++) {
        if (points[i].at_km >= at) {
            float seg = points[i].at_km - points[i - 1].at_km;
            if (seg <= 0)
                return points[i].p;
            float t = (at - points[i - 1].at_km) / seg;
            return {points[i - 1].p.lon + t * (points[i].p.lon - points[i - 1].p.lon),
                    points[i - 1].p.lat + t * (points[i].p.lat - points[i - 1].p.lat)};
        }
    }
    return points[points_cnt - 1].p;
}

// The turn at point k: the bearing change between the stretches of the chain
// before and after it, right positive; 0 where either stretch has no length.
float turn_at(int k) {
    map_pos here = points[k].p;
    map_pos before = point_at(points[k].at_km - GUIDE_ANGLE_REACH_KM);
    map_pos after = point_at(points[k].at_km + GUIDE_ANGLE_REACH_KM);
    if (map_getdistance(before, here) <= 0 || map_getdistance(here, after) <= 0)
        return 0;
    double a = bearing(here, after) - bearing(before, here);
    while (a > 180)
        a -= 360;
    while (a <= -180)
        a += 360;
    return static_cast<float>(a);
}

// May a car drive this road at all; the one place guidance asks.
bool drivable(const map_way *w) {
    return map_way_routable(w, 1) != 0; // roads closed to cars are still roads at a junction
}

// One way met at a junction node: the way, the node's point on it, what moves along it need.
struct met_way {
    int64_t id;
    uint16_t sid;
    int32_t q;
    int32_t p_cnt;
    bool oneway, closed, drivable;
};

// True when a car may leave point q of the way in direction dir (+1 in point order).
bool can_move(const met_way &m, int dir) {
    if (dir < 0 && m.oneway)
        return false;
    if (m.closed)
        return true;
    return dir > 0 ? m.q + 1 < m.p_cnt : m.q > 0;
}

bool is_at(const met_way &m, int64_t id, uint16_t sid, int q) {
    return m.id == id && m.sid == sid && same_place(m.q, q, m.closed, m.p_cnt);
}

// The ways a car may take at chain point k besides the one driven: every way
// met at the node, in each direction it may be left in, less the one the
// chain takes and the way back along the leg that arrives. An arm that only
// leads into the node (a one-way road ending there) is no way out.
int count_alternatives(int k, int load) {
    const chain_point &cp = points[k];
    const leg_info &in = legs_info[cp.in_leg], &out = legs_info[cp.leg];
    constexpr int MET_MAX = 16;
    met_way met[MET_MAX];
    int met_cnt = 0;
    auto meet = [&](int64_t id, uint16_t sid, int32_t q, map_pos pos) {
        for (int i = 0; i < met_cnt; i++)
            if (met[i].id == id && met[i].sid == sid && same_place(met[i].q, q, met[i].closed, met[i].p_cnt))
                return;
        map_way *w = met_cnt < MET_MAX ? route_way_get(pos, id, sid, load) : nullptr;
        if (w && q >= 0 && q < w->p_cnt)
            met[met_cnt++] = {id, sid, q, w->p_cnt, route_way_oneway(w) != 0, is_loop(w), drivable(w)};
    };
    meet(in.id, in.sid, cp.pnr, in.pos);
    meet(out.id, out.sid, cp.out, out.pos);
    for (int i = 0; i < cp.node_cnt; i++) {
        const node_copy &n = node_list[cp.node0 + i];
        meet(n.to_id, n.to_sid, n.to_pnr, n.pos);
    }
    int alts = 0;
    for (int i = 0; i < met_cnt; i++) {
        const met_way &m = met[i];
        if (!m.drivable)
            continue;
        for (int dir = -1; dir <= 1; dir += 2) {
            if (!can_move(m, dir))
                continue;
            if (is_at(m, out.id, out.sid, cp.out) && dir == out.dir)
                continue; // the way the chain takes
            if (is_at(m, in.id, in.sid, cp.pnr) && dir == -in.dir)
                continue; // back where the vehicle came from
            alts++;
        }
    }
    return alts;
}

guide_step *new_step(int maneuver, const char *name, map_pos pos, float at, float angle) {
    if (!ml_grow(&guide_steps, &steps_max, guide_steps_cnt + 1, 64, "guidestp"))
        return nullptr;
    guide_step &s = guide_steps[guide_steps_cnt++];
    s.maneuver = maneuver;
    s.exit = 0;
    s.angle = angle;
    snprintf(s.name, sizeof s.name, "%s", name);
    s.pos = pos;
    s.at_km = at;
    s.distance_km = 0;
    return &s;
}

// Reads the legs' ways and lays out the chain's points in driving order;
// false when a way is missing.
bool walk_chain(const guide_leg *legs, int cnt, int load) {
    legs_info = static_cast<leg_info *>(ml_malloc(static_cast<size_t>(cnt) * sizeof(leg_info)));
    if (!legs_info)
        return false;
    ml_addinfo(legs_info, "guidelegs");
    legs_cnt = cnt;
    for (int i = 0; i < cnt; i++) {
        map_way *w = route_way_get(legs[i].pos, legs[i].id, legs[i].sid, load);
        if (!w || w->p_cnt <= 0) {
            d_printf("guide: way %lld:%d of the chain not found", static_cast<long long>(legs[i].id), legs[i].sid);
            return false;
        }
        leg_info &li = legs_info[i];
        li.id = w->id;
        li.sid = w->sid;
        li.pos = legs[i].pos;
        bool closed_oneway = route_way_closed(w) && route_way_oneway(w);
        li.ring = closed_oneway && (w->flags & ROUTE_F_PRIO0) && w->p_cnt > 3;
        snprintf(li.name, sizeof li.name, "%s", w->name[0] ? w->name : w->ref);
        int from = legs[i].from_pnr, to = legs[i].to_pnr;
        from = from < 0 ? 0 : (from >= w->p_cnt ? w->p_cnt - 1 : from);
        to = to < 0 ? 0 : (to >= w->p_cnt ? w->p_cnt - 1 : to);
        // A closed one-way way is driven in point order only: a leg that ends
        // at a lower index goes on past the last point, which is point 0 again.
        bool wraps = closed_oneway && to < from;
        li.dir = to >= from || wraps ? 1 : -1;
        float start_at = points_cnt > 0 ? points[points_cnt - 1].at_km : 0;
        for (int p = from;;) {
            if (p == from && i > 0) {
                // The passage: the previous leg's last point and this one's first
                // are one place; its links follow the previous ones in node_list.
                chain_point &prev = points[points_cnt - 1];
                prev.passage = true;
                prev.leg = i;
                prev.out = p;
                prev.node_cnt += copy_nodes(w, p);
            } else {
                add_point(w, i, p);
            }
            if (p == to || (wraps && p == w->p_cnt - 1 && to == 0))
                break;
            p += li.dir;
            if (wraps && p == w->p_cnt)
                p = 1; // point 0 was the last point, already laid out
        }
        li.len = points[points_cnt - 1].at_km - start_at;
    }
    return true;
}

// The road after point k: the leg driven from there, or where that is a
// connector shorter than GUIDE_MERGE_KM, the one after it.
const char *road_after(int k) {
    int leg = points[k].leg;
    while (legs_info[leg].len < GUIDE_MERGE_KM && leg + 1 < legs_cnt)
        leg++;
    return legs_info[leg].name;
}

// Where the name the chain carries after point k comes back to name soon:
// the stretch after k was a bridge, a ramp or a piece of the same road.
bool name_returns(int k, const char *name) {
    for (int j = k + 1; j < points_cnt && points[j].at_km - points[k].at_km <= SAME_ROAD_KM; j++)
        if (strcmp(legs_info[points[j].leg].name, name) == 0)
            return true;
    return false;
}

// The exit taken from a ring entered at point k (or started on at k = 0):
// the ways a car may take off the ring at the points passed, and the one
// taken. *exit_at gets the point where the chain leaves the ring; -1 with
// exit 0 when the chain ends on the ring.
int ring_exit(int k, int *exit_at) {
    int ring_leg = points[k].leg, exit = 0, j = k + 1;
    while (j < points_cnt && points[j].in_leg == ring_leg && points[j].leg == ring_leg) {
        exit += points[j].alts;
        j++;
    }
    if (j >= points_cnt || j == points_cnt - 1) {
        *exit_at = -1;
        return 0;
    }
    *exit_at = j;
    return exit + 1;
}

// Makes the steps from the laid-out chain. A turn, a name change or a U-turn
// gives a step only at a junction (a way a car may take besides the one
// driven); a ring passage gives one roundabout step with its exit.
void make_steps(int load) {
    for (int k = 1; k < points_cnt - 1; k++)
        if (points[k].node_cnt > 0 || points[k].passage)
            points[k].alts = count_alternatives(k, load);
    const chain_point &start = points[0];
    new_step(GUIDE_DEPART, legs_info[start.leg].name, start.p, 0, 0);
    int k = 1;
    if (legs_info[start.leg].ring && legs_info[start.leg].len > 0) {
        // A start on a ring: the exit to take, at the point where the chain
        // leaves it; nothing but the arrival when the destination is on it too.
        int j;
        int exit = ring_exit(0, &j);
        if (j > 0) {
            guide_step *s = new_step(GUIDE_ROUNDABOUT, road_after(j), points[j].p, points[j].at_km, turn_at(j));
            if (s)
                s->exit = exit;
        }
        k = j > 0 ? j + 1 : points_cnt;
    }
    while (k < points_cnt - 1) {
        const chain_point &cp = points[k];
        const leg_info &in = legs_info[cp.in_leg];
        const leg_info &out = legs_info[cp.leg];
        if (cp.passage && out.ring && !in.ring && out.len > 0) {
            int j;
            int exit = ring_exit(k, &j);
            const char *name = j > 0 ? road_after(j) : out.name;
            guide_step *s = new_step(GUIDE_ROUNDABOUT, name, cp.p, cp.at_km, turn_at(k));
            if (s)
                s->exit = exit;
            if (j < 0)
                break; // the destination is on the ring
            k = j + 1;
            continue;
        }
        bool reverses = cp.passage && in.id == out.id && in.sid == out.sid && in.dir != out.dir;
        if (cp.alts <= 0 && !reverses) {
            k++;
            continue;
        }
        float angle = turn_at(k);
        bool renamed = cp.passage && strcmp(in.name, out.name) != 0 && !name_returns(k, in.name);
        if (reverses)
            new_step(GUIDE_UTURN, out.name, cp.p, cp.at_km, angle);
        else if (renamed || std::fabs(angle) >= GUIDE_TURN_MIN)
            new_step(guide_maneuver_of_angle(angle), road_after(k), cp.p, cp.at_km, angle);
        k++;
    }
    const chain_point &end = points[points_cnt - 1];
    new_step(GUIDE_ARRIVE, legs_info[end.leg].name, end.p, end.at_km, 0);
}

// Steps closer together than GUIDE_MERGE_KM become one: the sharper turn
// with the road of the later one, so two junctions a metre apart give one
// instruction. Depart, arrive and roundabout steps stay as they are (a small
// ring right after a turn is its own manoeuvre).
void merge_close_steps() {
    int w = 1;
    for (int r = 1; r < guide_steps_cnt; r++) {
        guide_step &s = guide_steps[r];
        guide_step &last = guide_steps[w - 1];
        bool inner = last.maneuver != GUIDE_DEPART && s.maneuver != GUIDE_ARRIVE && last.maneuver != GUIDE_ROUNDABOUT &&
                     s.maneuver != GUIDE_ROUNDABOUT;
        if (inner && s.at_km - last.at_km < GUIDE_MERGE_KM) {
            if (std::fabs(s.angle) > std::fabs(last.angle)) {
                last.angle = s.angle;
                last.maneuver = s.maneuver;
            }
            memcpy(last.name, s.name, sizeof last.name);
            continue;
        }
        guide_steps[w++] = s;
    }
    guide_steps_cnt = w;
    for (int i = 0; i < guide_steps_cnt; i++)
        guide_steps[i].distance_km = i == 0 ? 0 : guide_steps[i].at_km - guide_steps[i - 1].at_km;
}

const char *ordinal(int n) {
    switch (n) {
    case 1:
        return "1st";
    case 2:
        return "2nd";
    case 3:
        return "3rd";
    default:
        return nullptr;
    }
}
} // namespace

void guide_reset() {
    ml_free(guide_steps);
    ml_free(points);
    ml_free(legs_info);
    ml_free(node_list);
    guide_steps = nullptr;
    points = nullptr;
    legs_info = nullptr;
    node_list = nullptr;
    guide_steps_cnt = steps_max = points_cnt = points_max = legs_cnt = nodes_cnt = nodes_max = 0;
    guide_length_km = 0;
    locate_hint = 0;
}

int guide_build(const guide_leg *legs, int cnt, int load) {
    guide_reset();
    guide_generation++;
    if (cnt <= 0 || !walk_chain(legs, cnt, load) || points_cnt == 0) {
        guide_reset();
        return -1;
    }
    guide_length_km = points[points_cnt - 1].at_km;
    make_steps(load);
    merge_close_steps();
    return guide_steps_cnt;
}

int guide_build_chain(const rtchain *chain, int load) {
    if (!chain || chain->cnt <= 0) {
        guide_reset();
        return -1;
    }
    guide_leg *legs = static_cast<guide_leg *>(ml_malloc(static_cast<size_t>(chain->cnt) * sizeof(guide_leg)));
    if (!legs)
        return -1;
    for (int i = 0; i < chain->cnt; i++) {
        const rtchainway &c = chain->list[i];
        legs[i] = {c.id, c.sid, c.pos, c.first, c.last};
    }
    int n = guide_build(legs, chain->cnt, load);
    ml_free(legs);
    return n;
}

const char *guide_maneuver_name(int maneuver) {
    static const char *const names[] = {"depart",     "straight",     "slight-left", "left",
                                        "sharp-left", "slight-right", "right",       "sharp-right",
                                        "uturn",      "roundabout",   "arrive"};
    return maneuver >= 0 && maneuver <= GUIDE_ARRIVE ? names[maneuver] : "";
}

int guide_maneuver_of_angle(float angle) {
    float a = std::fabs(angle);
    if (a < 20)
        return GUIDE_STRAIGHT;
    if (a >= 165)
        return GUIDE_UTURN;
    bool right = angle > 0;
    if (a < 45)
        return right ? GUIDE_SLIGHT_RIGHT : GUIDE_SLIGHT_LEFT;
    if (a < 120)
        return right ? GUIDE_RIGHT : GUIDE_LEFT;
    return right ? GUIDE_SHARP_RIGHT : GUIDE_SHARP_LEFT;
}

int guide_points_cnt() {
    return points_cnt;
}

map_pos guide_point(int i) {
    return i >= 0 && i < points_cnt ? points[i].p : map_pos{0, 0};
}

float guide_locate(map_pos pos, float *off_km) {
    if (points_cnt == 0)
        return -1;
    if (points_cnt == 1) {
        if (off_km)
            *off_km = map_getdistance(points[0].p, pos);
        return 0;
    }
    // The closest point of segment i, as a chain distance, and its distance from pos.
    auto on_segment = [&](int i, float *d) {
        const chain_point &a = points[i], &b = points[i + 1];
        double bx = map_lon2km(b.p.lon - a.p.lon, a.p.lat), by = map_lat2km(b.p.lat - a.p.lat);
        double px = map_lon2km(pos.lon - a.p.lon, a.p.lat), py = map_lat2km(pos.lat - a.p.lat);
        double len2 = bx * bx + by * by;
        double t = len2 > 0 ? (px * bx + py * by) / len2 : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        double dx = px - t * bx, dy = py - t * by;
        *d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        return a.at_km + static_cast<float>(t) * (b.at_km - a.at_km);
    };
    // Around the last answer first (a few hundred metres ahead, a little
    // behind for a vehicle that turns back), then everywhere.
    constexpr float AHEAD_KM = 0.5f, NEAR_KM = 0.05f, CLOSE_KM = 0.012f;
    int best = -1;
    float best_d = 0, best_at = 0;
    int last = locate_hint < points_cnt - 1 ? locate_hint : points_cnt - 2;
    int from = last;
    while (from > 0 && points[from].at_km > points[last].at_km - LOCATE_BEHIND_KM)
        from--;
    // The first close match ahead wins over a closer one further on: a chain
    // that comes back past the vehicle (round a block) is followed in order.
    for (int i = last; i < points_cnt - 1 && points[i].at_km <= points[last].at_km + AHEAD_KM; i++) {
        float d, at = on_segment(i, &d);
        if (d <= CLOSE_KM) {
            // On to the nearest of the segments that follow while they come closer.
            best = i, best_d = d, best_at = at;
            for (int k = i + 1; k < points_cnt - 1; k++) {
                float dk, atk = on_segment(k, &dk);
                if (!(dk < best_d))
                    break;
                best = k, best_d = dk, best_at = atk;
            }
            break;
        }
    }
    for (int i = from; best < 0 && i < points_cnt - 1 && points[i].at_km <= points[last].at_km + AHEAD_KM; i++) {
        float d, at = on_segment(i, &d);
        if (best < 0 || d < best_d)
            best = i, best_d = d, best_at = at;
    }
    if (best < 0 || best_d > NEAR_KM) {
        for (int i = 0; i < points_cnt - 1; i++) {
            float d, at = on_segment(i, &d);
            if (best < 0 || d < best_d - 0.0001f)
                best = i, best_d = d, best_at = at;
        }
    }
    locate_hint = best;
    if (off_km)
        *off_km = best_d;
    return best_at;
}

void guide_start_with_uturn() {
    if (guide_steps_cnt > 0 && guide_steps[0].maneuver == GUIDE_DEPART)
        guide_steps[0].maneuver = GUIDE_UTURN;
}

float guide_behind_start(map_pos pos) {
    int i = 1;
    while (i < points_cnt && map_getdistance(points[0].p, points[i].p) <= 0)
        i++;
    if (i >= points_cnt)
        return 0;
    map_pos a = points[0].p, b = points[i].p;
    double dx = map_lon2km(b.lon - a.lon, a.lat), dy = map_lat2km(b.lat - a.lat);
    double px = map_lon2km(pos.lon - a.lon, a.lat), py = map_lat2km(pos.lat - a.lat);
    double t = (px * dx + py * dy) / std::sqrt(dx * dx + dy * dy);
    return t < 0 ? static_cast<float>(std::sqrt(px * px + py * py)) : 0.0f;
}

int guide_leg_at(float along_km) {
    if (points_cnt == 0)
        return -1;
    int i = 0;
    while (i + 1 < points_cnt && points[i + 1].at_km <= along_km)
        i++;
    return points[i].leg;
}

int guide_next(float along_km) {
    if (guide_steps_cnt == 0)
        return -1;
    for (int i = 0; i < guide_steps_cnt; i++)
        if (guide_steps[i].at_km > along_km + 0.0001f)
            return i;
    return guide_steps_cnt - 1;
}

void guide_format_distance(float km, char *out, int outlen) {
    float m = km * 1000.0f;
    if (m < 0)
        m = 0;
    // Below 100 m in steps of 10 m, then of 50 m, from 1 km in tenths, from 10 km whole.
    long r = m < 95 ? std::lround(m / 10.0f) * 10 : std::lround(m / 50.0f) * 50;
    if (r < 1000)
        snprintf(out, outlen, "%ld m", r);
    else if (m < 9950)
        snprintf(out, outlen, "%.1f km", std::round(m / 100.0f) / 10.0f);
    else
        snprintf(out, outlen, "%ld km", std::lround(m / 1000.0f));
}

void guide_action_text(int i, char *out, int outlen) {
    if (i < 0 || i >= guide_steps_cnt) {
        snprintf(out, outlen, "%s", "");
        return;
    }
    const guide_step &s = guide_steps[i];
    const char *verb = "";
    switch (s.maneuver) {
    case GUIDE_DEPART:
        verb = "drive along";
        break;
    case GUIDE_STRAIGHT:
        verb = "continue";
        break;
    case GUIDE_SLIGHT_LEFT:
        verb = "bear left";
        break;
    case GUIDE_LEFT:
        verb = "turn left";
        break;
    case GUIDE_SHARP_LEFT:
        verb = "turn sharp left";
        break;
    case GUIDE_SLIGHT_RIGHT:
        verb = "bear right";
        break;
    case GUIDE_RIGHT:
        verb = "turn right";
        break;
    case GUIDE_SHARP_RIGHT:
        verb = "turn sharp right";
        break;
    case GUIDE_UTURN:
        verb = i == 0 ? "turn around when possible" : "make a U-turn";
        break;
    case GUIDE_ARRIVE:
        snprintf(out, outlen, "%s", "you arrive at your destination");
        return;
    default:
        break;
    }
    if (s.maneuver == GUIDE_ROUNDABOUT && s.exit <= 0) {
        // The destination lies on the ring: no exit to take.
        snprintf(out, outlen, "%s", "enter the roundabout");
        return;
    }
    if (s.maneuver == GUIDE_ROUNDABOUT) {
        const char *o = ordinal(s.exit);
        char nth[16];
        if (!o) {
            snprintf(nth, sizeof nth, "%dth", s.exit);
            o = nth;
        }
        if (s.name[0])
            snprintf(out, outlen, "at the roundabout take the %s exit onto %s", o, s.name);
        else
            snprintf(out, outlen, "at the roundabout take the %s exit", o);
        return;
    }
    if (s.name[0] && s.maneuver != GUIDE_UTURN)
        snprintf(out, outlen, "%s %s %s", verb, s.maneuver == GUIDE_DEPART ? "" : "onto", s.name);
    else
        snprintf(out, outlen, "%s", verb);
    // "drive along  X" loses its double blank.
    char *dbl = strstr(out, "  ");
    if (dbl)
        memmove(dbl, dbl + 1, strlen(dbl));
}

void guide_instruction(int i, float distance_km, char *out, int outlen) {
    char action[GUIDE_TEXTLEN];
    guide_action_text(i, action, sizeof action);
    if (distance_km < AT_STEP_KM || i == 0) {
        snprintf(out, outlen, "%s", action);
        if (out[0] >= 'a' && out[0] <= 'z')
            out[0] = static_cast<char>(out[0] - 'a' + 'A');
        return;
    }
    char d[32];
    guide_format_distance(distance_km, d, sizeof d);
    snprintf(out, outlen, "In %s, %s", d, action);
}
