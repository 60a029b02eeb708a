// The rules of a car, end to end: a small hand-built OpenStreetMap network
// imported with one tag changed per case, then `torvanel route` across it.
//
//   n0 --1-- n1 --10-- n2 --11-- n3 --2-- n7      the direct road (4 units)
//            |         |         |
//            30        40 (spur  31
//            |         to n8)    |
//            n4 ------ 20 ------ n6               the detour (6 units)
//
// One unit is 0.001 degrees (about 80 m east, 111 m north); the detour runs
// north of the direct road. The start lies on way 1, the destination on way 2.
#include "../core/config_fixture.h"
#include "../shell_run.h"
#include "app/app_bind.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_rules.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct RouteRules : ConfigDirs {
    void reset_modules() override { app_reset_all(); }
};

constexpr double LON0 = 7.4003, LAT0 = 43.7003, UNIT = 0.001;

struct net_change {
    const char *way10 = "", *way11 = "", *way20 = "", *node2 = "", *relation = "";
    const char *bottom = "residential"; // highway of ways 1, 10, 11, 2
};

std::string node(int id, double x, double y, const char *tags = "") {
    char buf[512];
    snprintf(buf, sizeof buf, "<node id=\"%d\" version=\"1\" lat=\"%.7f\" lon=\"%.7f\">%s</node>\n", id,
             LAT0 + y * UNIT, LON0 + x * UNIT, tags);
    return buf;
}

std::string way(int id, std::vector<int> nodes, const std::string &highway, const char *tags = "") {
    std::string s = "<way id=\"" + std::to_string(id) + "\" version=\"1\">";
    for (int n : nodes)
        s += "<nd ref=\"" + std::to_string(n) + "\"/>";
    return s + "<tag k=\"highway\" v=\"" + highway + "\"/>" + tags + "</way>\n";
}

std::string osm(const net_change &c) {
    std::string s = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"test\">\n";
    s += node(100, -1, 0) + node(101, 0, 0) + node(102, 1, 0, c.node2) + node(103, 2, 0) + node(104, 0, 1) +
         node(105, 1, 1) + node(106, 2, 1) + node(107, 3, 0) + node(108, 1, -1);
    // In the order of their ids, as OpenStreetMap files have them.
    s += way(1, {100, 101}, c.bottom) + way(2, {103, 107}, c.bottom) + way(10, {101, 102}, c.bottom, c.way10) +
         way(11, {102, 103}, c.bottom, c.way11) + way(20, {104, 105, 106}, "residential", c.way20) +
         way(30, {101, 104}, "residential") + way(31, {103, 106}, "residential") + way(40, {102, 108}, "residential");
    s += c.relation;
    return s + "</osm>\n";
}

std::string tag(const char *k, const char *v) {
    return std::string("<tag k=\"") + k + "\" v=\"" + v + "\"/>";
}

// A restriction from way 10 via n2 to way `to`, with extra tags.
std::string restriction(const char *tags, int to = 11) {
    return "<relation id=\"900\" version=\"1\"><member type=\"way\" ref=\"10\" role=\"from\"/>"
           "<member type=\"node\" ref=\"102\" role=\"via\"/><member type=\"way\" ref=\"" +
           std::to_string(to) + "\" role=\"to\"/>" + tag("type", "restriction") + tags + "</relation>\n";
}

struct routed {
    int status;
    std::string out, err, import_out;
    bool uses(int id) const { return out.find("{\"id\":" + std::to_string(id) + ",") != std::string::npos; }
    double number(const char *key) const {
        size_t at = out.find(std::string("\"") + key + "\":");
        return at == std::string::npos ? -1 : atof(out.c_str() + at + strlen(key) + 3);
    }
};

routed import_and_route(const std::filesystem::path &root, const net_change &c, const std::string &extra = "",
                        double from_dy = 0) {
    std::filesystem::path in = root / "net.osm";
    std::ofstream(in) << osm(c);
    std::string dirs = " --config-dir " + (root / "cfg").string() + " --log-dir " + (root / "log").string();
    shell_result imp = torvanel_run("import " + in.string() + " --out " + (root / "map").string() + " --quiet" + dirs);
    EXPECT_EQ(imp.status, 0) << imp.err;
    char pos[96];
    snprintf(pos, sizeof pos, " --from %.7f,%.7f --to %.7f,%.7f", LON0 - 0.8 * UNIT, LAT0 + from_dy * UNIT,
             LON0 + 2.8 * UNIT, LAT0);
    shell_result r = torvanel_run("route" + dirs + " --data-dir " + (root / "map").string() + pos + extra);
    return routed{r.status, r.out, r.err, imp.out};
}

TEST_F(RouteRules, EachRuleKeepsTheRouteToWhatACarMayDrive) {
    struct row {
        const char *what;
        net_change net;
        bool direct; // the route keeps to the direct road (else it takes the detour)
    } rows[] = {
        {"nothing in the way",                      {},                                                                            true },
        {"way closed to cars",                      {.way10 = "<tag k=\"access\" v=\"private\"/>"},                                false},
        {"buses only",                              {.way10 = "<tag k=\"access\" v=\"no\"/><tag k=\"psv\" v=\"yes\"/>"},           false},
        {"the most specific key wins",
         {.way10 = "<tag k=\"motor_vehicle\" v=\"no\"/><tag k=\"motorcar\" v=\"yes\"/>"},
         true                                                                                                                           },
        {"an unknown value is no information",      {.way10 = "<tag k=\"access\" v=\"maybe\"/>"},                                  true },
        {"a bollard cuts the road",                 {.node2 = "<tag k=\"barrier\" v=\"bollard\"/>"},                               false},
        {"a gate does not",                         {.node2 = "<tag k=\"barrier\" v=\"gate\"/>"},                                  true },
        {"a private gate does",                     {.node2 = "<tag k=\"barrier\" v=\"gate\"/><tag k=\"access\" v=\"private\"/>"}, false},
        {"no_straight_on",                          {.relation = "RESTRICTION no"},                                                false},
        {"only_left_turn onto the spur",            {.relation = "RESTRICTION only"},                                              false},
        {"except=motorcar drops it",                {.relation = "RESTRICTION except"},                                            true },
        {"restriction:motorcar before restriction", {.relation = "RESTRICTION motorcar"},                                          true },
        {"destination only: not a way through",     {.way11 = "<tag k=\"access\" v=\"destination\"/>"},                            false},
    };
    const std::string restrictions[] = {
        restriction(tag("restriction", "no_straight_on").c_str()),
        restriction(tag("restriction", "only_left_turn").c_str(), 40),
        restriction((tag("restriction", "no_straight_on") + tag("except", "psv;motorcar")).c_str()),
        restriction((tag("restriction", "no_straight_on") + tag("restriction:motorcar", "only_straight_on")).c_str()),
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        net_change n = c.net;
        std::string rel;
        if (!strncmp(n.relation, "RESTRICTION ", 12)) {
            const char *k = n.relation + 12;
            rel = restrictions[!strcmp(k, "no") ? 0 : !strcmp(k, "only") ? 1 : !strcmp(k, "except") ? 2 : 3];
            n.relation = rel.c_str();
        }
        routed r = import_and_route(root, n);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.uses(10) && r.uses(11), c.direct) << r.out;
        EXPECT_EQ(r.uses(20), !c.direct) << r.out;
        EXPECT_GT(r.number("duration_s"), 0) << r.out;
    }
}

TEST_F(RouteRules, TheFastestRouteTakesTheFasterRoadAndEveryModeSaysItsTime) {
    // The direct road a living street (10 km/h), the detour with maxspeed 90.
    net_change n;
    n.bottom = "living_street";
    n.way20 = "<tag k=\"maxspeed\" v=\"90\"/>";
    routed shortest = import_and_route(root, n);
    routed fastest = import_and_route(root, n, " --fastest");
    ASSERT_EQ(shortest.status, 0) << shortest.err;
    ASSERT_EQ(fastest.status, 0) << fastest.err;
    EXPECT_TRUE(shortest.uses(10) && !shortest.uses(20)) << shortest.out;
    EXPECT_TRUE(fastest.uses(20)) << fastest.out;
    EXPECT_LT(shortest.number("length_km"), fastest.number("length_km"));
    EXPECT_LT(fastest.number("duration_s"), shortest.number("duration_s"));
    // 320 m at 10 km/h: about 115 s.
    EXPECT_NEAR(shortest.number("duration_s"), shortest.number("length_km") * 360.0, 1.0);
    EXPECT_NE(fastest.out.find("\"mode\":\"fastest\""), std::string::npos);
    // maxspeed in mph counts as km/h; a value that is no speed is counted and read as the class's.
    n.way20 = "<tag k=\"maxspeed\" v=\"50;30\"/>";
    routed bad = import_and_route(root, n, " --fastest");
    EXPECT_NE(bad.import_out.find("\"ignored_maxspeed\":1"), std::string::npos) << bad.import_out;
    EXPECT_TRUE(bad.uses(20)) << "30 km/h residential still beats 10 km/h";
}

TEST_F(RouteRules, BrokenRestrictionsAreCountedAndLeftOut) {
    net_change n;
    // A via node that is not on the to way, and one without a to member.
    std::string rels = "<relation id=\"901\" version=\"1\"><member type=\"way\" ref=\"10\" role=\"from\"/>"
                       "<member type=\"node\" ref=\"104\" role=\"via\"/><member type=\"way\" ref=\"11\" role=\"to\"/>" +
                       tag("type", "restriction") + tag("restriction", "no_straight_on") + "</relation>\n" +
                       "<relation id=\"902\" version=\"1\"><member type=\"way\" ref=\"10\" role=\"from\"/>"
                       "<member type=\"node\" ref=\"102\" role=\"via\"/>" +
                       tag("type", "restriction") + tag("restriction", "no_straight_on") + "</relation>\n";
    n.relation = rels.c_str();
    routed r = import_and_route(root, n);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.import_out.find("\"turns\":0,"), std::string::npos) << r.import_out;
    EXPECT_NE(r.import_out.find("\"ignored_turns\":2,"), std::string::npos) << r.import_out;
    EXPECT_TRUE(r.uses(10) && r.uses(11)) << r.out;
}

TEST_F(RouteRules, StartInTheNextCellAndMissingMapData) {
    // The start 39 m south of way 1, across the cell border: still found.
    routed r = import_and_route(root, net_change{}, "", -0.35);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.uses(1)) << r.out;
    // A data directory without tiles says so.
    std::string dirs = " --config-dir " + (root / "cfg").string() + " --log-dir " + (root / "log").string();
    for (const char *d : {"nothing-here", "cfg"}) {
        shell_result m =
            torvanel_run("route" + dirs + " --data-dir " + (root / d).string() + " --from 7.4,43.7 --to 7.41,43.71");
        EXPECT_EQ(m.status, 1);
        EXPECT_NE(m.err.find("no map data in"), std::string::npos) << m.err;
        EXPECT_FALSE(std::filesystem::exists(root / "nothing-here")) << "a reading command creates nothing";
    }
}

} // namespace

namespace {

// The point of a way's piece next to its point at pos (the neighbour on
// the side given, else the other one); false when no piece has pos.
bool point_beside(map_pos pos, int64_t id, bool before, map_pos *out) {
    map_hash *mh = map_hash_get(pos.lon, pos.lat, MAP_HASH_F_LOAD);
    for (map_way *w = mh ? mh->ways : nullptr; w; w = w->next) {
        if (w->id != id)
            continue;
        for (int i = 0; i < w->p_cnt; i++)
            if (w->p[i].lon == pos.lon && w->p[i].lat == pos.lat && w->p_cnt > 1) {
                int j = before ? (i > 0 ? i - 1 : i + 1) : (i + 1 < w->p_cnt ? i + 1 : i - 1);
                *out = w->p[j];
                return true;
            }
    }
    return false;
}

} // namespace

// Every turn restriction of the sample: a route from just before its via
// node on its from way to just behind it on a way the turn bans there (its
// to way for no_*, every other way at the node for only_*) never takes the
// banned turn.
TEST_F(RouteRules, SampleRoutesGoRoundItsTurnRestrictions) {
    std::string sample = TORVANEL_SOURCE_DIR "/data/sample";
    snprintf(datapath, sizeof datapath, "%s/", sample.c_str());
    map_init();
    const map_rules *rules = map_rules_at(map_pos{7.42f, 43.73f});
    ASSERT_TRUE(rules->present);
    std::vector<map_turn> turns(rules->turns, rules->turns + rules->turns_cnt);
    int tried = 0;
    for (const map_turn &t : turns) {
        if (t.from_id == t.to_id)
            continue; // no U-turns are made anyway
        std::vector<int64_t> banned;
        if (t.kind == MAP_TURN_NO) {
            banned.push_back(t.to_id);
        } else {
            map_hash *mh = map_hash_get(t.via.lon, t.via.lat, MAP_HASH_F_LOAD);
            for (map_way *w = mh ? mh->ways : nullptr; w; w = w->next)
                for (int i = 0; i < w->p_cnt; i++)
                    if (w->p[i].lon == t.via.lon && w->p[i].lat == t.via.lat && w->id != t.from_id &&
                        w->id != t.to_id && map_way_routable(w, 0) &&
                        std::find(banned.begin(), banned.end(), w->id) == banned.end())
                        banned.push_back(w->id);
        }
        for (int64_t y : banned) {
            map_pos from, to;
            if (!point_beside(t.via, t.from_id, true, &from) || !point_beside(t.via, y, false, &to))
                continue;
            SCOPED_TRACE(std::to_string(t.from_id) + " -> " + std::to_string(y));
            char pos[128];
            snprintf(pos, sizeof pos, " --from %.7f,%.7f --to %.7f,%.7f", from.lon, from.lat, to.lon, to.lat);
            shell_result r = torvanel_run("route --config-dir " + (root / "cfg").string() + " --data-dir " + sample +
                                          " --log-dir " + (root / "log").string() + pos);
            if (r.status != 0)
                continue; // no legal drive at all between the two points
            tried++;
            std::string a = "{\"id\":" + std::to_string(t.from_id) + ",", b = "{\"id\":" + std::to_string(y) + ",";
            // The from way directly followed by the banned way is the banned turn.
            for (size_t at = r.out.find(a); at != std::string::npos; at = r.out.find(a, at + 1)) {
                size_t next = r.out.find("{\"id\":", at + 1);
                EXPECT_FALSE(next != std::string::npos && r.out.compare(next, b.size(), b) == 0) << r.out;
            }
        }
    }
    EXPECT_GE(tried, 10) << "of " << turns.size() << " turns";
    map_clear();
}
