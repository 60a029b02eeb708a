// The benchmark's own exact car router; see route_check.h. It shares no code
// with the importer's tag reading or the router: the tag lists below are the
// rules of a car as the routing notes state them, written out again.
#include "route_check.h"

#include "map/map_hash.h"
#include "map/map_object.h"

#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Computes the best possible car drive between a chain's two ends and measures a given chain by
// the same yardstick. exact_load fills the tables below from an extract through the reader handler
// and then indexes the road nodes; the other entry points read these tables, so it has to run
// first. exact_route runs Dijkstra over them, taking only the end ways and end points from the
// chain. exact_cost_of and exact_check walk the chain's own points, which chain_points fetches
// from the map's blocks. Map points are matched to extract nodes by equal float positions.
struct road {
    int64_t id;
    // In driving order for a one-way road; node_roads stores indexes into this list, so it must
    // not change after the load.
    std::vector<int64_t> nodes;
    bool oneway = false, closed = false, dest_only = false;
    double kmh = 30;
};
struct turn_rule {
    int64_t from, via, to;
    // True: from `from` at `via`, only `to` may be taken. False: just that one turn is banned.
    bool only;
};

std::vector<road> roads;
std::unordered_map<int64_t, int> road_of; // way id -> index
std::unordered_map<int64_t, map_pos> node_pos;
std::unordered_set<int64_t> barriers;
std::vector<turn_rule> rules;
// Keyed by exact floats, so a lookup works only with a position rounded the same way as in
// reader::node.
std::map<std::pair<float, float>, int64_t> node_at; // positions of road nodes
// node -> (road index, position in the road)
std::unordered_map<int64_t, std::vector<std::pair<int, int>>> node_roads;

const char *tag(const osmium::TagList &t, const char *k) {
    return t[k];
}
bool in(const char *v, std::initializer_list<const char *> l) {
    // An absent tag matches no list, so callers pass tag values on without a null test.
    if (!v)
        return false;
    for (const char *x : l)
        if (!strcmp(v, x))
            return true;
    return false;
}
// closed 1, destination 2, open 3, nothing known 0; the most specific key decides.
int access_of(const osmium::TagList &t) {
    int a = 0;
    // The keys run from general to specific and a recognised value overwrites the earlier one:
    // access=no with motorcar=yes goes 1, then 3, and the way is open. An unrecognised value
    // leaves the result as it was.
    for (const char *k : {"access", "vehicle", "motor_vehicle", "motorcar"}) {
        const char *v = tag(t, k);
        if (in(v, {"no", "private", "agricultural", "forestry", "emergency", "psv", "bus", "delivery"}))
            a = 1;
        else if (in(v, {"destination"}))
            a = 2;
        else if (in(v, {"yes", "permissive", "designated", "official"}))
            a = 3;
    }
    return a;
}

double class_speed(const char *hw) {
    static const std::map<std::string, double> s = {
        {"motorway",       110},
        {"motorway_link",  60 },
        {"trunk",          90 },
        {"trunk_link",     50 },
        {"primary",        70 },
        {"primary_link",   40 },
        {"secondary",      60 },
        {"secondary_link", 40 },
        {"tertiary",       50 },
        {"tertiary_link",  30 },
        {"unclassified",   40 },
        {"residential",    30 },
        {"living_street",  10 },
        {"service",        20 },
        {"road",           30 },
    };
    auto it = s.find(hw ? hw : "");
    // 0 means no road for cars: way() drops a class that is not in the table, such as footway.
    return it == s.end() ? 0 : it->second;
}

struct reader : osmium::handler::Handler {
    void node(const osmium::Node &n) {
        if (!n.location().valid())
            return;
        // Kept for every node with a location, since the handler cannot tell here which nodes a
        // road will use.
        node_pos[n.id()] = map_pos{static_cast<float>(n.location().lon()), static_cast<float>(n.location().lat())};
        const char *b = n.tags()["barrier"];
        if (!b)
            return;
        int a = access_of(n.tags());
        bool blocks = in(b, {"bollard", "block", "cycle_barrier", "jersey_barrier", "bus_trap", "sump_buster", "chain",
                             "stile", "kissing_gate", "turnstile", "log", "planter", "motorcycle_barrier"});
        // Explicit access wins over the barrier's kind: a gate with access=private blocks, a
        // bollard with motor_vehicle=yes does not. A listed kind blocks by itself only when no
        // access is known.
        if (a == 1 || (blocks && a == 0))
            barriers.insert(n.id());
    }
    void way(const osmium::Way &w) {
        const char *hw = w.tags()["highway"];
        double v = class_speed(hw);
        const char *area = w.tags()["area"];
        if (v <= 0 || (area && !strcmp(area, "yes")))
            return;
        road r;
        r.id = w.id();
        for (const osmium::NodeRef &nr : w.nodes())
            if (r.nodes.empty() || r.nodes.back() != nr.ref())
                r.nodes.push_back(nr.ref());
        const char *o = nullptr;
        // The first key present is taken, the most specific first; a general oneway is then not
        // looked at, even if the specific value is none of those below.
        for (const char *k : {"oneway:motorcar", "oneway:motor_vehicle", "oneway:vehicle", "oneway"})
            if (!o)
                o = w.tags()[k];
        const char *j = w.tags()["junction"];
        bool ow = in(hw, {"motorway", "motorway_link"}) || in(j, {"roundabout", "circular"});
        if (in(o, {"yes", "true", "1"}))
            ow = true;
        // Comes after the motorway and roundabout defaults so that an explicit oneway=no can lift
        // them.
        if (in(o, {"no", "false", "0", "reversible", "alternating"}))
            ow = false;
        if (in(o, {"-1", "reverse"})) {
            ow = true;
            // With the list turned round, one-way always means rising positions, and the search
            // needs no separate case for reverse one-ways.
            std::reverse(r.nodes.begin(), r.nodes.end());
        }
        r.oneway = ow;
        int a = access_of(w.tags());
        r.closed = a == 1;
        r.dest_only = a == 2;
        const char *ms = w.tags()["maxspeed"];
        if (ms) {
            char *end = nullptr;
            long n = strtol(ms, &end, 10);
            while (end && *end == ' ')
                end++;
            // Only a whole value counts: "50" gives 50 and "30 mph" gives round(48.27) = 48. Text
            // such as "50;30" or a word leaves the class speed in v.
            if (n > 0 && end && (!*end || !strcmp(end, "km/h") || !strcmp(end, "kmh")))
                v = static_cast<double>(n);
            else if (n > 0 && end && !strcmp(end, "mph"))
                v = std::round(n * 1.609);
        }
        r.kmh = std::min(v, static_cast<double>(ROUTE_KMH_MAX));
        // The index is the size before the push below, so these two lines must keep their order.
        road_of[r.id] = static_cast<int>(roads.size());
        roads.push_back(std::move(r));
    }
    void relation(const osmium::Relation &rel) {
        const char *t = rel.tags()["type"];
        if (!t || strcmp(t, "restriction"))
            return;
        const char *v = rel.tags()["restriction:motorcar"];
        if (!v)
            v = rel.tags()["restriction"];
        const char *ex = rel.tags()["except"];
        // A restriction that exempts cars is no rule here; the test is for a substring, so lists
        // of several vehicles work too.
        if (!v || (ex && (strstr(ex, "motorcar") || strstr(ex, "motor_vehicle") || strstr(ex, "vehicle"))))
            return;
        bool only = !strncmp(v, "only_", 5);
        if (!only && strncmp(v, "no_", 3))
            return;
        int64_t from = 0, via = 0, to = 0;
        int nf = 0, nv = 0, nt = 0;
        for (const osmium::RelationMember &m : rel.members()) {
            if (!strcmp(m.role(), "from") && m.type() == osmium::item_type::way)
                from = m.ref(), nf++;
            else if (!strcmp(m.role(), "to") && m.type() == osmium::item_type::way)
                to = m.ref(), nt++;
            else if (!strcmp(m.role(), "via"))
                via = m.type() == osmium::item_type::node ? m.ref() : 0, nv++;
        }
        // Restrictions with several members in a role, or a via that is not a node, are left out
        // of the rules.
        if (nf == 1 && nt == 1 && nv == 1 && via)
            rules.push_back(turn_rule{from, via, to, only});
    }
};

double km_between(int64_t a, int64_t b) {
    map_pos p = node_pos[a], q = node_pos[b];
    double la = p.lat * M_PI / 180, lb = q.lat * M_PI / 180, dl = (q.lon - p.lon) * M_PI / 180;
    double h = sin((lb - la) / 2) * sin((lb - la) / 2) + cos(la) * cos(lb) * sin(dl / 2) * sin(dl / 2);
    // The min keeps rounding from pushing the argument of asin above 1, which would give NaN.
    return 2 * 6371.0 * asin(std::min(1.0, sqrt(h)));
}

// The turn from way a onto way b at node n (a != b).
bool turn_allowed(int64_t a, int64_t n, int64_t b) {
    bool only = false, only_this = false;
    for (const turn_rule &r : rules) {
        if (r.from != a || r.via != n)
            continue;
        if (!r.only && r.to == b)
            return false;
        if (r.only) {
            only = true;
            only_this = only_this || r.to == b;
        }
    }
    return !only || only_this;
}

// The road node at a map point (positions are the nodes' as floats).
int64_t node_of(map_pos p) {
    auto it = node_at.find({p.lon, p.lat});
    // 0 stands for no road node at this point; callers treat it as nothing to check.
    return it == node_at.end() ? 0 : it->second;
}

// The way's point positions of a chain entry, from the block cache.
bool chain_points(const rtchainway &cw, std::vector<map_pos> *pts) {
    map_way *w = route_way_get(cw.pos, cw.id, cw.sid, MAP_HASH_F_LOAD);
    if (!w)
        return false;
    pts->clear();
    // first > last has two meanings. On a closed one-way of 6 points, 4 to 1 runs on over the end:
    // 4, 5, 0, 1. On other ways it is driven backwards: 4, 3, 2, 1.
    int a = cw.first, b = cw.last;
    if (a <= b)
        for (int i = a; i <= b; i++)
            pts->push_back(w->p[i]);
    else if (route_way_oneway(w) && route_way_closed(w)) {
        for (int i = a; i < w->p_cnt; i++)
            pts->push_back(w->p[i]);
        for (int i = 0; i <= b; i++)
            pts->push_back(w->p[i]);
    } else
        for (int i = a; i >= b; i--)
            pts->push_back(w->p[i]);
    return true;
}

// The road node nearest to p among the nodes of way id.
int64_t nearest_node(int64_t id, map_pos p) {
    auto it = road_of.find(id);
    if (it == road_of.end())
        return 0;
    int64_t best = 0;
    double bd = 1e9;
    for (int64_t n : roads[static_cast<size_t>(it->second)].nodes) {
        map_pos q = node_pos[n];
        // Longitude is scaled by the cosine of the latitude so that both axes weigh alike; the
        // result is in degrees and serves only for comparison.
        double d = std::hypot((q.lon - p.lon) * cos(p.lat * M_PI / 180), q.lat - p.lat);
        if (d < bd)
            bd = d, best = n;
    }
    return best;
}

} // namespace

bool exact_load(const std::string &pbf) {
    // Every table is emptied first, so that a second extract does not mix with the one before.
    // After a failed read they may hold a part of the extract.
    roads.clear();
    road_of.clear();
    node_pos.clear();
    barriers.clear();
    rules.clear();
    node_at.clear();
    node_roads.clear();
    try {
        osmium::io::Reader rd{pbf};
        reader h;
        osmium::apply(rd, h);
        rd.close();
    } catch (const std::exception &) {
        return false;
    }
    // Done after the whole read, when all node positions are known. Nodes without a position, as
    // where a way leaves the extract, get no entry.
    for (size_t r = 0; r < roads.size(); r++)
        for (size_t k = 0; k < roads[r].nodes.size(); k++) {
            int64_t n = roads[r].nodes[k];
            if (!node_pos.count(n))
                continue;
            // A node that a road passes twice gets two entries. On a closed road the first and
            // last position are both listed, which lets the search drive on across the seam.
            node_roads[n].push_back({static_cast<int>(r), static_cast<int>(k)});
            node_at[{node_pos[n].lon, node_pos[n].lat}] = n;
        }
    return true;
}

exact_result exact_route(const rtchain &chain, bool fastest) {
    exact_result res;
    if (chain.cnt == 0)
        return res;
    std::vector<map_pos> pts;
    if (!chain_points(chain.list[0], &pts) || pts.empty())
        return res;
    // Nonzero only if the way is among the loaded roads, so road_of[start_way] below finds an
    // existing entry.
    int64_t start = nearest_node(chain.list[0].id, pts.front());
    if (!chain_points(chain.list[chain.cnt - 1], &pts) || pts.empty())
        return res;
    int64_t goal = nearest_node(chain.list[chain.cnt - 1].id, pts.back());
    const int64_t start_way = chain.list[0].id, goal_way = chain.list[chain.cnt - 1].id; // may be closed to cars
    if (!start || !goal)
        return res;
    // State: at node, on road r, arrived from node prev (0 at the start).
    struct st {
        // prev and r belong to the state because the U-turn and turn rules depend on how the node
        // was reached; with the node alone, a cheap arrival that may not turn would hide a dearer
        // one that may.
        int64_t node, prev;
        int r;
        bool operator<(const st &o) const {
            return node != o.node ? node < o.node : prev != o.prev ? prev < o.prev : r < o.r;
        }
    };
    struct item {
        double cost, km, secs;
        st s;
        // With std::greater this puts the cheapest item on top of the queue.
        bool operator>(const item &o) const { return cost > o.cost; }
    };
    // In the unit of the cost being minimised, seconds or km.
    const double penalty = fastest ? ROUTE_DEST_PENALTY_S : ROUTE_DEST_PENALTY_KM;
    std::priority_queue<item, std::vector<item>, std::greater<item>> q;
    std::map<st, double> best;
    st s0{start, 0, road_of[start_way]};
    q.push(item{0, 0, 0, s0});
    best[s0] = 0;
    while (!q.empty()) {
        item it = q.top();
        q.pop();
        // Improved states are pushed again rather than changed in the queue; this skips their
        // outdated items.
        if (it.cost > best[it.s])
            continue;
        const road &cur = roads[static_cast<size_t>(it.s.r)];
        // The goal is reached on the destination's way, as the router arrives
        // (a turn onto it that is banned is not made to stand at its point).
        if (it.s.node == goal && cur.id == goal_way) {
            res = exact_result{true, it.km, it.secs};
            return res;
        }
        // A barrier is passed by nothing (the start and the goal may lie on one).
        if (it.s.prev != 0 && barriers.count(it.s.node))
            continue;
        // The road being driven is in this list too, so going straight on and turning off take the
        // same path through the loop.
        for (auto [ri, k] : node_roads[it.s.node]) {
            const road &rd = roads[static_cast<size_t>(ri)];
            if (rd.closed && rd.id != start_way && rd.id != goal_way)
                continue;
            // Staying on the same way is no turn, and at the start there is no way to come from.
            if (rd.id != cur.id && it.s.prev != 0 && !turn_allowed(cur.id, it.s.node, rd.id))
                continue;
            for (int dir : {1, -1}) {
                if (dir < 0 && rd.oneway)
                    continue;
                int nk = k + dir;
                if (nk < 0 || nk >= static_cast<int>(rd.nodes.size()))
                    continue;
                int64_t nx = rd.nodes[static_cast<size_t>(nk)];
                if (!node_pos.count(nx) || (nx == it.s.prev && rd.id == cur.id))
                    continue; // no U-turn
                double km = km_between(it.s.node, nx), secs = km * 3600 / rd.kmh;
                double c = it.cost + (fastest ? secs : km);
                // Charged on entering a destination-only road from one that is not, so starting on
                // such a road or leaving it costs nothing extra. It steers the choice only: km and
                // secs stay without it, as exact_cost_of adds none either.
                if (rd.dest_only && !cur.dest_only && rd.id != cur.id)
                    c += penalty;
                st ns{nx, it.s.node, ri};
                auto b = best.find(ns);
                // Equal costs are not queued again, which also stops hops of no length from
                // circling.
                if (b != best.end() && b->second <= c)
                    continue;
                best[ns] = c;
                q.push(item{c, it.km + km, it.secs + secs, ns});
            }
        }
    }
    return res;
}

double exact_cost_of(const rtchain &chain, bool fastest) {
    double sum = 0;
    std::vector<map_pos> pts;
    for (int i = 0; i < chain.cnt; i++) {
        if (!chain_points(chain.list[i], &pts))
            continue;
        auto r = road_of.find(chain.list[i].id);
        // A way that is not among the loaded roads is timed at 30 km/h.
        double kmh = r == road_of.end() ? 30 : roads[static_cast<size_t>(r->second)].kmh;
        for (size_t k = 1; k < pts.size(); k++) {
            double la = pts[k - 1].lat * M_PI / 180, lb = pts[k].lat * M_PI / 180;
            double dl = (pts[k].lon - pts[k - 1].lon) * M_PI / 180;
            double h = sin((lb - la) / 2) * sin((lb - la) / 2) + cos(la) * cos(lb) * sin(dl / 2) * sin(dl / 2);
            double km = 2 * 6371.0 * asin(std::min(1.0, sqrt(h)));
            // 0.5 km at 30 km/h adds 60 s. An entry of a single point adds nothing.
            sum += fastest ? km * 3600 / kmh : km;
        }
    }
    return sum;
}

chain_faults exact_check(const rtchain &chain) {
    chain_faults f;
    std::vector<map_pos> pts;
    int64_t came_on = 0; // the way the drive is on, through hops of no length
    for (int i = 0; i < chain.cnt; i++) {
        const rtchainway &cw = chain.list[i];
        auto r = road_of.find(cw.id);
        // The first and last way are exempt, as in exact_route, since a drive may begin or end on
        // a closed way.
        if (r != road_of.end() && roads[static_cast<size_t>(r->second)].closed && i > 0 && i + 1 < chain.cnt)
            f.closed++;
        if (!chain_points(cw, &pts))
            continue;
        for (size_t k = 0; k < pts.size(); k++) {
            // Only the very first and very last point of the chain are exempt; points where two
            // entries meet are tested.
            bool end = (i == 0 && k == 0) || (i + 1 == chain.cnt && k + 1 == pts.size());
            if (!end && barriers.count(node_of(pts[k])))
                f.barrier++;
        }
        if (i > 0 && cw.id != came_on && came_on != 0) {
            int64_t n = node_of(pts.front());
            if (n && !turn_allowed(came_on, n, cw.id))
                f.turns++;
        }
        // An entry with first == last is not driven along, so the way before it stays current. For
        // A, a one-point B, then C, the turn A to B is tested and then A to C, not B to C.
        if (cw.first != cw.last || came_on == 0)
            came_on = cw.id;
    }
    return f;
}
