// The guidance checks of the routing benchmark. The rules of the road come
// from the OpenStreetMap extract itself, read here with libosmium:
//
// - a road a car may drive: highway = motorway, trunk, primary, secondary,
//   tertiary (and their _link), unclassified, residential, service,
//   living_street, road; not area=yes;
// - one-way: oneway=yes/true/1 (in node order), -1/reverse (against it),
//   junction=roundabout/circular and highway=motorway/motorway_link (in node
//   order) unless oneway=no;
// - a junction: a node where three or more arms of such roads meet (its
//   neighbours along them, counted once each);
// - a roundabout exit: walking the closed junction=roundabout way in node
//   order from the node where the route enters it to the node where it
//   leaves, every way out of a passed node a car may take (along a road that
//   is not the ring, in a direction its one-way tag allows), the nodes after
//   the entry up to and including the exit.
//
// A turn step (slight, normal or sharp left or right) is right when it stands
// on a junction; a roundabout step when its exit number is the count above.
// The route's ways come from the routing run (its chain); the steps from guidance.
#include "bench/guide_check.h"

#include "map/map_hash.h"
#include "map/map_object.h"
#include "routing/guidance.h"
#include "routing/routing.h"

#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <unordered_map>

namespace {

struct osm_way {
    int64_t id;
    std::vector<int64_t> nodes;
    int oneway; // 0 both ways, 1 in node order, -1 against it
    bool ring;  // junction=roundabout and closed
};

struct osm_roads {
    std::vector<osm_way> ways;
    std::unordered_map<int64_t, osmium::Location> loc;
    std::unordered_map<int64_t, std::vector<std::pair<int, int>>> at; // node -> (way, index in way)
    std::unordered_map<int64_t, int> by_id;                           // way id -> index
    std::unordered_map<int64_t, std::vector<int64_t>> cells;          // ~50 m cells -> nodes
};

int64_t cell_key(double lon, double lat) {
    return (static_cast<int64_t>(std::floor(lon * 2000)) << 32) ^ static_cast<int64_t>(std::floor(lat * 2000) + 1e6);
}

bool car_road(const char *h) {
    static const char *const kinds[] = {"motorway", "motorway_link", "trunk",        "trunk_link",
                                        "primary",  "primary_link",  "secondary",    "secondary_link",
                                        "tertiary", "tertiary_link", "unclassified", "residential",
                                        "service",  "living_street", "road"};
    for (const char *k : kinds)
        if (strcmp(h, k) == 0)
            return true;
    return false;
}

struct roads_handler : osmium::handler::Handler {
    osm_roads *r;
    void way(const osmium::Way &w) {
        const char *h = w.tags()["highway"];
        const char *area = w.tags()["area"];
        if (!h || !car_road(h) || (area && strcmp(area, "yes") == 0) || w.nodes().size() < 2)
            return;
        osm_way ow{w.id(), {}, 0, false};
        for (const osmium::NodeRef &n : w.nodes()) {
            if (!n.location().valid())
                return;
            ow.nodes.push_back(n.ref());
            r->loc[n.ref()] = n.location();
        }
        const char *j = w.tags()["junction"];
        const char *o = w.tags()["oneway"];
        bool round = j && (strcmp(j, "roundabout") == 0 || strcmp(j, "circular") == 0);
        if (round || strcmp(h, "motorway") == 0 || strcmp(h, "motorway_link") == 0)
            ow.oneway = 1;
        if (o && (!strcmp(o, "yes") || !strcmp(o, "true") || !strcmp(o, "1")))
            ow.oneway = 1;
        else if (o && (!strcmp(o, "-1") || !strcmp(o, "reverse")))
            ow.oneway = -1;
        else if (o && !strcmp(o, "no"))
            ow.oneway = 0;
        ow.ring = round && ow.nodes.front() == ow.nodes.back();
        r->by_id[ow.id] = static_cast<int>(r->ways.size());
        r->ways.push_back(std::move(ow));
    }
};

void read_roads(const std::string &pbf, osm_roads *r) {
    using index_type = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
    index_type index;
    osmium::handler::NodeLocationsForWays<index_type> locations{index};
    roads_handler h;
    h.r = r;
    osmium::io::Reader reader{pbf, osmium::osm_entity_bits::node | osmium::osm_entity_bits::way};
    osmium::apply(reader, locations, h);
    reader.close();
    for (int w = 0; w < static_cast<int>(r->ways.size()); w++)
        for (int k = 0; k < static_cast<int>(r->ways[w].nodes.size()); k++)
            r->at[r->ways[w].nodes[k]].push_back({w, k});
    for (const auto &[id, l] : r->loc)
        r->cells[cell_key(l.lon(), l.lat())].push_back(id);
}

// The road node at p (within 2 m); 0 when there is none.
int64_t node_at(const osm_roads &r, map_pos p) {
    int64_t best = 0;
    float best_d = 0.002f;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) {
            auto it = r.cells.find(cell_key(p.lon + dx / 2000.0, p.lat + dy / 2000.0));
            if (it == r.cells.end())
                continue;
            for (int64_t id : it->second) {
                const osmium::Location &l = r.loc.at(id);
                float d = map_getdistance(p, map_pos{static_cast<float>(l.lon()), static_cast<float>(l.lat())});
                if (d <= best_d) {
                    best_d = d;
                    best = id;
                }
            }
        }
    return best;
}

// Arms of car roads at a node: its neighbours along them, each once.
int arms(const osm_roads &r, int64_t node) {
    std::set<int64_t> nb;
    auto it = r.at.find(node);
    if (it == r.at.end())
        return 0;
    for (auto [w, k] : it->second) {
        const std::vector<int64_t> &n = r.ways[w].nodes;
        if (k > 0)
            nb.insert(n[k - 1]);
        if (k + 1 < static_cast<int>(n.size()))
            nb.insert(n[k + 1]);
    }
    nb.erase(node);
    return static_cast<int>(nb.size());
}

// Ways out of a node a car may take, the ring itself left out.
int exits_at(const osm_roads &r, int64_t node, int ring) {
    int n = 0;
    for (auto [w, k] : r.at.at(node)) {
        if (w == ring)
            continue;
        const osm_way &ow = r.ways[w];
        if (k + 1 < static_cast<int>(ow.nodes.size()) && ow.oneway >= 0)
            n++;
        if (k > 0 && ow.oneway <= 0)
            n++;
    }
    return n;
}

// The exit from entering the ring at node `in` to leaving at `out`; -1 when they are not on it.
int ring_exit(const osm_roads &r, int ring, int64_t in, int64_t out) {
    const std::vector<int64_t> &n = r.ways[ring].nodes;
    int len = static_cast<int>(n.size()) - 1; // the last node is the first again
    int k = -1;
    for (int i = 0; i < len; i++)
        if (n[i] == in)
            k = i;
    if (k < 0)
        return -1;
    int exit = 0;
    for (int step = 1; step <= len; step++) {
        int64_t here = n[(k + step) % len];
        if (here == out)
            return exit + 1;
        exit += exits_at(r, here, ring);
    }
    return -1;
}

map_pos point_of(const rtchainway &c, int pnr) {
    map_way *w = route_way_get(c.pos, c.id, c.sid, MAP_HASH_F_LOAD);
    return w && pnr >= 0 && pnr < w->p_cnt ? w->p[pnr] : map_pos{0, 0};
}

struct tally {
    int rb = 0, rb_checked = 0, rb_right = 0, rb_on_ring = 0;
    int turns = 0, turns_at_junction = 0;
};

// Checks the steps of the route that stands; adds to t. Mismatches are printed.
void check_route(const osm_roads &r, tally *t, int *rb_right, int *rb_all, int *tj, int *tall) {
    const rtchain &c = route->chain;
    for (int i = 0; i < guide_steps_cnt; i++) {
        const guide_step &s = guide_steps[i];
        int64_t node = node_at(r, s.pos);
        if (s.maneuver == GUIDE_ROUNDABOUT) {
            t->rb++;
            if (s.exit <= 0) {
                t->rb_on_ring++;
                continue;
            }
            // The ring's leg of the chain: entered at the step, or the first leg left there.
            int expected = -1;
            for (int k = 0; k < c.cnt && expected < 0; k++) {
                auto ring = r.by_id.find(c.list[k].id);
                if (ring == r.by_id.end() || !r.ways[ring->second].ring)
                    continue;
                int64_t in = node_at(r, point_of(c.list[k], c.list[k].first));
                int64_t out = node_at(r, point_of(c.list[k], c.list[k].last));
                if (in == node || (k == 0 && out == node))
                    expected = ring_exit(r, ring->second, in, out);
            }
            if (expected < 0)
                continue;
            t->rb_checked++;
            (*rb_all)++;
            if (expected == s.exit) {
                t->rb_right++;
                (*rb_right)++;
            } else {
                printf("    roundabout at %.6f,%.6f: exit %d, the data says %d\n", s.pos.lon, s.pos.lat, s.exit,
                       expected);
            }
        } else if (s.maneuver >= GUIDE_SLIGHT_LEFT && s.maneuver <= GUIDE_SHARP_RIGHT) {
            t->turns++;
            (*tall)++;
            if (node && arms(r, node) >= 3) {
                t->turns_at_junction++;
                (*tj)++;
            } else {
                printf("    %s at %.6f,%.6f onto \"%s\": %s\n", guide_maneuver_name(s.maneuver), s.pos.lon, s.pos.lat,
                       s.name, node ? "no other road meets there" : "not at a road node");
            }
        }
    }
}

// 20 pairs of road points (middle nodes of car roads of the classes a route
// runs on) drawn with a fixed seed.
std::vector<guide_pair> draw_pairs(const osm_roads &r) {
    std::vector<int> main_roads;
    for (int w = 0; w < static_cast<int>(r.ways.size()); w++)
        if (r.ways[w].nodes.size() >= 3 && !r.ways[w].ring)
            main_roads.push_back(w);
    std::mt19937 rng(23);
    std::vector<guide_pair> out;
    auto mid = [&](int w) {
        const osmium::Location &l = r.loc.at(r.ways[w].nodes[r.ways[w].nodes.size() / 2]);
        return map_pos{static_cast<float>(l.lon()), static_cast<float>(l.lat())};
    };
    if (main_roads.empty())
        return out;
    for (int i = 0; i < 20; i++)
        out.push_back({mid(main_roads[rng() % main_roads.size()]), mid(main_roads[rng() % main_roads.size()])});
    return out;
}

// The value after "key": in a JSON line; dflt when absent.
double json_num(const std::string &line, const char *key, double dflt) {
    size_t at = line.find(key);
    return at == std::string::npos ? dflt : atof(line.c_str() + at + strlen(key));
}
std::string json_str(const std::string &line, const char *key) {
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    size_t b = at + strlen(key), e = line.find('"', b);
    return line.substr(b, e - b);
}

} // namespace

void guide_check_map(const char *name, const std::string &pbf, const std::vector<guide_pair> &pairs,
                     guide_check_router route_one) {
    osm_roads roads;
    read_roads(pbf, &roads);
    std::vector<guide_pair> list = pairs.empty() ? draw_pairs(roads) : pairs;
    printf("\n%s: guidance steps against the extract (%zu car roads)\n", name, roads.ways.size());
    printf("| pair | from | to | km | steps | roundabouts | exits right | ends on a ring | turns | at a junction |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    int rb_right = 0, rb_all = 0, tj = 0, tall = 0, routed = 0;
    for (size_t i = 0; i < list.size(); i++) {
        route_one(list[i].from, list[i].to);
        if (!route || route->state != ROUTE_ONWAY || guide_steps_cnt <= 0) {
            printf("| %zu | %.6f,%.6f | %.6f,%.6f | no route | | | | | | |\n", i + 1, list[i].from.lon,
                   list[i].from.lat, list[i].to.lon, list[i].to.lat);
            continue;
        }
        routed++;
        tally t;
        check_route(roads, &t, &rb_right, &rb_all, &tj, &tall);
        printf("| %zu | %.6f,%.6f | %.6f,%.6f | %.2f | %d | %d | %d of %d | %d | %d | %d |\n", i + 1, list[i].from.lon,
               list[i].from.lat, list[i].to.lon, list[i].to.lat, static_cast<double>(route->chain.len), guide_steps_cnt,
               t.rb, t.rb_right, t.rb_checked, t.rb_on_ring, t.turns, t.turns_at_junction);
    }
    printf("| all | %d routes | | | | | %d of %d (%.1f %%) | | %d | %d (%.1f %%) |\n", routed, rb_right, rb_all,
           rb_all ? 100.0 * rb_right / rb_all : 100.0, tall, tj, tall ? 100.0 * tj / tall : 100.0);
    fflush(stdout);
}

void guide_check_drives(const char *binary, const std::string &cfg, const std::string &data,
                        const std::vector<guide_drive> &drives, guide_check_runner run) {
    printf("\nDrives that leave their route, replayed by torvanel guide\n");
    printf("| drive | from | to | driven to | fixes | routes | fixes from leaving to the new route (each) | longest "
           "unchanged step, m |\n");
    printf("|---|---|---|---|---|---|---|---|\n");
    std::string nmea = cfg + "/leave.nmea";
    for (size_t i = 0; i < drives.size(); i++) {
        char from[48], to[48], elsewhere[48];
        snprintf(from, sizeof from, "%.6f,%.6f", drives[i].from.lon, drives[i].from.lat);
        snprintf(to, sizeof to, "%.6f,%.6f", drives[i].to.lon, drives[i].to.lat);
        snprintf(elsewhere, sizeof elsewhere, "%.6f,%.6f", drives[i].elsewhere.lon, drives[i].elsewhere.lat);
        std::string out;
        std::vector<std::string> dirs = {"--config-dir", cfg, "--data-dir", data, "--log-dir", cfg};
        std::vector<std::string> d = {binary, "drive", "--out",   nmea,        "--start",
                                      from,   "--to",  elsewhere, "--seconds", "1200"};
        d.insert(d.begin() + 2, dirs.begin(), dirs.end());
        std::vector<std::string> g = {binary, "guide", "--gps", "file:sim," + nmea, "--to", to};
        g.insert(g.begin() + 2, dirs.begin(), dirs.end());
        if (run(d, nullptr) < 0 || run(g, &out) < 0) {
            printf("| %zu | %s | %s | %s | failed | | | |\n", i + 1, from, to, elsewhere);
            continue;
        }
        // Per line: the route, the step, its distance, the distance off the route.
        int lines = 0, route_no = 0, off_since = -1;
        std::string fixes_to_new;
        double frozen = 0, longest = 0;
        std::string last_next, last_name;
        double last_dist = -1, last_lon = 0, last_lat = 0;
        size_t pos = 0;
        while (pos < out.size()) {
            size_t e = out.find('\n', pos);
            std::string line = out.substr(pos, e - pos);
            pos = e == std::string::npos ? out.size() : e + 1;
            int rn = static_cast<int>(json_num(line, "\"route\":", 0));
            double off = json_num(line, "\"off_km\":", 0), dist = json_num(line, "\"distance_km\":", -1);
            double back = json_num(line, "\"back_km\":", 0);
            double lon = json_num(line, "\"lon\":", 0), lat = json_num(line, "\"lat\":", 0);
            std::string next = json_str(line, "\"next\":\""), name = json_str(line, "\"name\":\"");
            if (rn > route_no && route_no > 0) {
                // Leaving: the first fix 50 m off the route or 50 m back along it.
                char buf[16];
                snprintf(buf, sizeof buf, "%s%d", fixes_to_new.empty() ? "" : ", ",
                         off_since >= 0 ? lines - off_since : 0);
                fixes_to_new += buf;
                off_since = -1;
            } else if (off_since < 0 && rn == route_no && (off > 0.05 || back >= 0.05)) {
                off_since = lines;
            }
            route_no = rn;
            float moved = map_getdistance(map_pos{static_cast<float>(last_lon), static_cast<float>(last_lat)},
                                          map_pos{static_cast<float>(lon), static_cast<float>(lat)});
            bool same = next != "recalculating" && next == last_next && name == last_name &&
                        std::fabs(dist - last_dist) < 0.002;
            frozen = same ? frozen + 1000.0 * moved : 0;
            longest = std::max(longest, frozen);
            last_next = next;
            last_name = name;
            last_dist = dist;
            last_lon = lon;
            last_lat = lat;
            lines++;
        }
        printf("| %zu | %s | %s | %s | %d | %d | %s | %.0f |\n", i + 1, from, to, elsewhere, lines, route_no,
               fixes_to_new.c_str(), longest);
    }
    fflush(stdout);
}
