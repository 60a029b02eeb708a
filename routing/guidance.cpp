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
constexpr float AT_STEP_KM = 0.02f; // closer than this the instruction is the action alone

// What the walk keeps of one way of the chain (blocks may go while later cells load).
struct leg_info {
    int64_t id;
    uint16_t sid;
    uint8_t type;
    uint8_t flags;
    bool roundabout;
    char name[GUIDE_NAMELEN];
};

// One point of the chain as driven.
struct chain_point {
    map_pos p;
    float at_km;   // along the chain from its start
    int leg;       // the leg driven from this point on
    bool junction; // another road meets the chain here
    bool passage;  // the chain passes from one leg to the next here
};

leg_info *legs_info = nullptr;
int legs_cnt = 0;
chain_point *points = nullptr;
int points_cnt = 0, points_max = 0;
int steps_max = 0;
int locate_hint = 0; // segment where the vehicle was found last

void add_point(map_pos p, int leg, bool junction, bool passage) {
    if (!ml_grow(&points, &points_max, points_cnt + 1, 1024, "guidepts"))
        return;
    float at = 0;
    if (points_cnt > 0)
        at = points[points_cnt - 1].at_km + map_getdistance(points[points_cnt - 1].p, p);
    points[points_cnt++] = {p, at, leg, junction, passage};
}

// True when the way has a node at point pnr that leads to a way of another id.
bool meets_other(const map_way *w, int pnr) {
    for (int k = 0; k < w->n_cnt; k++)
        if (w->n[k].pnr == pnr && w->n[k].to_id != w->id)
            return true;
    return false;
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

bool same_road(const leg_info &a, const leg_info &b) {
    return a.type == b.type && strcmp(a.name, b.name) == 0;
}

guide_step *new_step(int maneuver, const leg_info &road, map_pos pos, float at, float angle) {
    if (!ml_grow(&guide_steps, &steps_max, guide_steps_cnt + 1, 64, "guidestp"))
        return nullptr;
    guide_step &s = guide_steps[guide_steps_cnt++];
    s.maneuver = maneuver;
    s.exit = 0;
    s.angle = angle;
    snprintf(s.name, sizeof s.name, "%s", road.name);
    s.pos = pos;
    s.at_km = at;
    s.distance_km = 0;
    return &s;
}

// Reads the legs' ways and lays out the chain's points; false when a way is missing.
bool walk_chain(const guide_leg *legs, int cnt, int load) {
    legs_info = static_cast<leg_info *>(ml_malloc(static_cast<size_t>(cnt) * sizeof(leg_info)));
    if (!legs_info)
        return false;
    ml_addinfo(legs_info, "guidelegs");
    legs_cnt = cnt;
    for (int i = 0; i < cnt; i++) {
        map_hash *mh = map_hash_get(legs[i].pos.lon, legs[i].pos.lat, load);
        map_way *w = mh ? map_way_find(mh, legs[i].id, legs[i].sid) : nullptr;
        if (!w || w->p_cnt <= 0) {
            d_printf("guide: way %lld:%d of the chain not found", static_cast<long long>(legs[i].id), legs[i].sid);
            return false;
        }
        leg_info &li = legs_info[i];
        li.id = w->id;
        li.sid = w->sid;
        li.type = w->type;
        li.flags = w->flags;
        // A closed one-way link is a roundabout; open ones cannot be told from slip roads.
        li.roundabout =
            (w->flags & 16) && (w->flags & 1) && w->p_cnt > 3 && map_getdistance(w->p[0], w->p[w->p_cnt - 1]) < 0.001f;
        snprintf(li.name, sizeof li.name, "%s", w->name[0] ? w->name : w->ref);
        int from = legs[i].from_pnr, to = legs[i].to_pnr;
        from = from < 0 ? 0 : (from >= w->p_cnt ? w->p_cnt - 1 : from);
        to = to < 0 ? 0 : (to >= w->p_cnt ? w->p_cnt - 1 : to);
        int dir = to >= from ? 1 : -1;
        for (int p = from;; p += dir) {
            bool first = p == from;
            if (first && i > 0) {
                // The passage: the previous leg's last point and this one's first are one place.
                chain_point &prev = points[points_cnt - 1];
                prev.passage = true;
                prev.leg = i;
                // Another road, a turn back on the same way, or a side road at a piece's border.
                bool turn_back = legs[i].id == legs[i - 1].id && legs[i].sid == legs[i - 1].sid;
                prev.junction = prev.junction || legs[i].id != legs[i - 1].id || turn_back || meets_other(w, p);
            } else {
                add_point(w->p[p], i, meets_other(w, p), false);
            }
            if (p == to)
                break;
        }
    }
    return true;
}

// Makes the steps from the laid-out chain.
void make_steps() {
    const chain_point &start = points[0];
    new_step(GUIDE_DEPART, legs_info[start.leg], start.p, 0, 0);
    int k = 1;
    while (k < points_cnt - 1) {
        const chain_point &cp = points[k];
        if (!cp.junction) {
            k++;
            continue;
        }
        const leg_info &in = legs_info[points[k - 1].leg];
        const leg_info &out = legs_info[cp.leg];
        if (out.roundabout && !in.roundabout) {
            // Count the junctions passed on the roundabout up to the leg that leaves it.
            int exit = 0, j = k + 1;
            while (j < points_cnt - 1 && legs_info[points[j].leg].roundabout) {
                if (points[j].junction)
                    exit++;
                j++;
            }
            if (j < points_cnt - 1 || !legs_info[points[j].leg].roundabout) {
                exit++;
                guide_step *s = new_step(GUIDE_ROUNDABOUT, legs_info[points[j].leg], cp.p, cp.at_km, turn_at(k));
                if (s)
                    s->exit = exit;
                k = j + 1;
                continue;
            }
        }
        float angle = turn_at(k);
        bool changes = cp.passage && !same_road(in, out);
        bool reverses = cp.passage && in.id == out.id && in.sid == out.sid;
        if (changes || reverses || std::fabs(angle) >= GUIDE_TURN_MIN)
            new_step(guide_maneuver_of_angle(angle), out, cp.p, cp.at_km, angle);
        k++;
    }
    const chain_point &end = points[points_cnt - 1];
    new_step(GUIDE_ARRIVE, legs_info[end.leg], end.p, end.at_km, 0);
}

// Steps closer together than GUIDE_MERGE_KM become one: the sharper turn
// with the road of the later one, so two junctions a metre apart give one
// instruction. Depart and arrive stay.
void merge_close_steps() {
    int w = 1;
    for (int r = 1; r < guide_steps_cnt; r++) {
        guide_step &s = guide_steps[r];
        guide_step &last = guide_steps[w - 1];
        bool inner = last.maneuver != GUIDE_DEPART && s.maneuver != GUIDE_ARRIVE;
        if (inner && s.at_km - last.at_km < GUIDE_MERGE_KM) {
            if (std::fabs(s.angle) > std::fabs(last.angle) && last.maneuver != GUIDE_ROUNDABOUT) {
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
    guide_steps = nullptr;
    points = nullptr;
    legs_info = nullptr;
    guide_steps_cnt = steps_max = points_cnt = points_max = legs_cnt = 0;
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
    make_steps();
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
    // Ahead of the last answer first (a few hundred metres of chain), then everywhere.
    constexpr float AHEAD_KM = 0.5f, NEAR_KM = 0.05f;
    int best = -1;
    float best_d = 0, best_at = 0;
    int last = locate_hint < points_cnt - 1 ? locate_hint : points_cnt - 2;
    for (int i = last; i < points_cnt - 1 && points[i].at_km <= points[last].at_km + AHEAD_KM; i++) {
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
        verb = "make a U-turn";
        break;
    case GUIDE_ARRIVE:
        snprintf(out, outlen, "%s", "you arrive at your destination");
        return;
    default:
        break;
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
    if (distance_km < AT_STEP_KM || (i >= 0 && i < guide_steps_cnt && guide_steps[i].maneuver == GUIDE_DEPART)) {
        snprintf(out, outlen, "%s", action);
        if (out[0] >= 'a' && out[0] <= 'z')
            out[0] = static_cast<char>(out[0] - 'a' + 'A');
        return;
    }
    char d[32];
    guide_format_distance(distance_km, d, sizeof d);
    snprintf(out, outlen, "In %s, %s", d, action);
}
