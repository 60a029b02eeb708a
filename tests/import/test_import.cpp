// The importer: real extracts end to end, the way pieces and their node
// links on a small handmade file, the tag table, the geometry, bad input.
#include "../core/config_fixture.h"
#include "../shell_run.h"

#include "import/import_map.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"
#include "search/search.h"
#include "support/files.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using CmdResult = shell_result;

// The executable with its standard error merged into out.
CmdResult run(const std::string &args) {
    return torvanel_run(args, true);
}

std::string q(const fs::path &p) {
    return "'" + p.string() + "'";
}

// A way as read back from the tile files.
struct way_copy {
    int64_t id;
    int sid;
    int type, flags;
    std::string name;
    map_ipos cell;
    std::vector<map_pos> p;
    std::vector<map_waynode> n;
};

// Everything a directory's tile files hold, read through the map store.
struct map_copy {
    std::vector<way_copy> ways;
    int areas = 0, places = 0, pois = 0;
    std::vector<std::string> place_labels;
    const way_copy *find(int64_t id, int sid) const {
        for (auto &w : ways)
            if (w.id == id && w.sid == sid)
                return &w;
        return nullptr;
    }
};

map_copy load_dir(const fs::path &dir) {
    map_copy m;
    snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
    map_loadsave_reset();
    map_init();
    for (auto &e : fs::directory_iterator(dir)) {
        int tx, ty;
        if (e.path().extension() != ".mapdata" ||
            sscanf(e.path().filename().c_str(), "mlon%dlat%d.mapdata", &tx, &ty) != 2)
            continue;
        for (int x = tx * MAP_LSHASHFACTOR; x < (tx + 1) * MAP_LSHASHFACTOR; x++)
            for (int y = ty * MAP_LSHASHFACTOR; y < (ty + 1) * MAP_LSHASHFACTOR; y++) {
                map_hash *mh = map_hash_geti(x, y, MAP_HASH_F_LOAD);
                if (!mh)
                    continue;
                for (map_way *w = mh->ways; w; w = w->next)
                    m.ways.push_back(way_copy{
                        w->id, w->sid, w->type, w->flags, w->name, map_ipos{x, y},
                        std::vector<map_pos>(w->p, w->p + w->p_cnt), std::vector<map_waynode>(w->n, w->n + w->n_cnt)
                    });
                m.areas += mh->areascnt;
                m.places += mh->placescnt;
                m.pois += mh->poiscnt;
                for (map_place *p = mh->places; p; p = p->next)
                    m.place_labels.push_back(p->text[3]);
            }
    }
    map_clear();
    map_loadsave_reset();
    return m;
}

// The properties routing and drawing rely on: a piece's points lie in its
// cell except its last one, and every node resolves through the cell of its
// position to a way with the named point.
void expect_routable(const map_copy &m) {
    std::map<std::tuple<int, int, int64_t, int>, int> where; // cell, key -> p_cnt
    for (auto &w : m.ways)
        where[{w.cell.x, w.cell.y, w.id, w.sid}] = static_cast<int>(w.p.size());
    int outside = 0, dangling = 0, badpnr = 0;
    for (auto &w : m.ways) {
        for (size_t i = 0; i + 1 < w.p.size(); i++) {
            map_ipos c = map_pos2ipos(w.p[i]);
            if (c.x != w.cell.x || c.y != w.cell.y)
                outside++;
        }
        for (auto &n : w.n) {
            map_ipos c = map_pos2ipos(n.pos);
            auto it = where.find({c.x, c.y, n.to_id, n.to_sid});
            if (it == where.end())
                dangling++;
            else if (n.to_pnr < 0 || n.to_pnr >= it->second || n.pnr < 0 || n.pnr >= static_cast<int>(w.p.size()))
                badpnr++;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(dangling, 0);
    EXPECT_EQ(badpnr, 0);
}

class Import : public ConfigDirs {
  protected:
    void SetUp() override {
        ConfigDirs::SetUp();
        map_loadsave_reset();
        map_search_reset();
        dirs = " --config-dir " + q(root / "cfg") + " --log-dir " + q(root / "log");
    }
    void TearDown() override {
        map_search_reset();
        map_loadsave_reset();
        ConfigDirs::TearDown();
    }
    CmdResult import(const fs::path &in, const fs::path &out, const std::string &more = "") {
        return run("import --quiet " + q(in) + " --out " + q(out) + more + dirs);
    }
    std::vector<std::string> search(const fs::path &dir, const char *prefix, int max = 8) {
        snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
        map_search_init();
        std::vector<map_searchentry> r(static_cast<size_t>(max));
        int n = map_search(prefix, r.data(), max);
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(std::string(r[i].name) + " | " + r[i].info);
        map_search_init();
        return out;
    }
    std::string dirs;
};

fs::path data(const char *name) {
    return fs::path(TORVANEL_TEST_DATA) / "osm" / name;
}
fs::path sample() {
    return fs::path(TORVANEL_SOURCE_DIR) / "data" / "sample";
}

TEST_F(Import, RealExtractsImportWithEveryNodeResolving) {
    struct {
        fs::path in;
        int min_ways;
    } rows[] = {
        {sample() / "monaco.osm.pbf",                    3000},
        {data("West-Oakland.osm.bz2"),                   20  },
        {data("karlsruhe.osm.bz2"),                      40  },
        {data("planet_10.068,48.135_10.071,48.137.osm"), 10  },
    };
    int k = 0;
    for (auto &r : rows) {
        SCOPED_TRACE(r.in.filename().string());
        fs::path out = root / ("o" + std::to_string(k++));
        CmdResult c = import(r.in, out);
        ASSERT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(c.out.rfind("{\"ways\":", 0), 0u) << c.out;
        // The map store's own checker agrees.
        CmdResult check = run("tile check " + q(out) + dirs);
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("\"dangling\":0,\"errors\":0}"), std::string::npos) << check.out;
        map_copy m = load_dir(out);
        EXPECT_GE(static_cast<int>(m.ways.size()), r.min_ways);
        expect_routable(m);
        for (auto &e : fs::directory_iterator(out))
            EXPECT_NE(e.path().filename().string().rfind(".import-", 0), 0u) << "temporary directory left";
    }
}

// The shipped sample is what the importer makes of its extract today.
TEST_F(Import, ShippedSampleIsCurrent) {
    fs::path out = root / "mc";
    ASSERT_EQ(import(sample() / "monaco.osm.pbf", out).status, 0);
    // The sample directory also holds the extract, the drive and a README.
    auto map_files = [](const fs::path &dir) {
        std::set<std::string> s;
        for (auto &e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename();
            if (n.size() > 9 && (n.substr(n.size() - 8) == ".mapdata" || n.substr(n.size() - 9) == ".maprules" ||
                                 n.rfind("search.map", 0) == 0))
                s.insert(n);
        }
        return s;
    };
    std::set<std::string> made = map_files(out);
    ASSERT_EQ(made, map_files(sample()));
    for (auto &n : made) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(read(out / n) == read(sample() / n));
    }
    // The node locations and the area pieces in files give the same map.
    fs::path filed = root / "mcf";
    ASSERT_EQ(import(sample() / "monaco.osm.pbf", filed, " --scratch file").status, 0);
    for (auto &n : made) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(read(filed / n) == read(sample() / n));
    }
    EXPECT_EQ(map_files(filed), made);
}

TEST_F(Import, RealStreetAndPlaceNamesAreFound) {
    fs::path out = root / "mc";
    ASSERT_EQ(import(sample() / "monaco.osm.pbf", out).status, 0);
    struct {
        const char *prefix;
        const char *expect; // "name | info" of the first result
    } rows[] = {
        {"boulevard albert",   "Boulevard Albert 1er | main road, Monaco"},
        {"Monte-Carlo",        "Monte-Carlo | suburb, Monaco"            },
        {"Beausoleil",         "Beausoleil | town"                       },
        {"Avenue de la Costa", "Avenue de la Costa | main road, Monaco"  },
        {"Pharmacie Azur",     "Pharmacie Azurea | pharmacy, Beausoleil" },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.prefix);
        auto got = search(out, r.prefix);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], r.expect);
    }
    // One entry per street name and settlement, not one per piece.
    auto costa = search(out, "Avenue de la Costa", 32);
    EXPECT_EQ(std::count(costa.begin(), costa.end(), "Avenue de la Costa | main road, Monaco"), 1);
}

// A handmade file that shows the pieces, links and flags: a street crossing
// the cell border at 7.4125 E, a one-way street mapped against its point
// order joining it, a roundabout, a motorway, a town and names with awkward bytes.
const char *kSmall = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
 <node id="1" lat="43.7300" lon="7.4100"/>
 <node id="2" lat="43.7300" lon="7.4120"/>
 <node id="3" lat="43.7300" lon="7.4140"/>
 <node id="4" lat="43.7300" lon="7.4160"/>
 <node id="5" lat="43.7320" lon="7.4120"/>
 <node id="6" lat="43.7280" lon="7.4105"/>
 <node id="7" lat="43.7282" lon="7.4108"/>
 <node id="8" lat="43.7278" lon="7.4108"/>
 <node id="9" lat="43.7350" lon="7.4050"/>
 <node id="10" lat="43.7350" lon="7.4080"/>
 <node id="20" lat="43.7310" lon="7.4115"><tag k="place" v="town"/><tag k="name" v="Testville"/></node>
 <node id="21" lat="43.7301" lon="7.4101"><tag k="amenity" v="restaurant"/><tag k="name" v="Chez &quot;Lou&quot;&#10;Bar"/></node>
 <node id="22" lat="43.7302" lon="7.4102"><tag k="amenity" v="cafe"/><tag k="name" v="%LONG%"/></node>
 <way id="100"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/><tag k="highway" v="residential"/><tag k="name" v="Rue Test"/></way>
 <way id="101"><nd ref="2"/><nd ref="5"/><tag k="highway" v="residential"/><tag k="oneway" v="-1"/><tag k="name" v="Rue Inverse"/></way>
 <way id="102"><nd ref="6"/><nd ref="7"/><nd ref="8"/><nd ref="6"/><tag k="highway" v="primary"/><tag k="junction" v="roundabout"/></way>
 <way id="103"><nd ref="9"/><nd ref="10"/><tag k="highway" v="motorway"/><tag k="ref" v="A 8"/></way>
 <way id="104"><nd ref="9"/><nd ref="99"/><nd ref="10"/><tag k="highway" v="service"/></way>
</osm>
)";

TEST_F(Import, PiecesLinksAndFlagsOfASmallFile) {
    std::string longname = "Ca";
    while (longname.size() < 200)
        longname += "\xc3\xa9"; // a 63-byte cut would split one of these
    std::string xml = kSmall;
    xml.replace(xml.find("%LONG%"), 6, longname);
    write(root / "small.osm", xml);
    fs::path out = root / "out";
    CmdResult c = import(root / "small.osm", out);
    ASSERT_EQ(c.status, 0) << c.out;
    map_copy m = load_dir(out);
    expect_routable(m);

    const way_copy *a = m.find(100, 0), *b = m.find(100, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cell.x, 14992);
    EXPECT_EQ(b->cell.x, 14993);
    EXPECT_NEAR(a->p.back().lon, 7.4125f, 1e-6);
    EXPECT_NEAR(b->p[0].lon, 7.4125f, 1e-6);
    EXPECT_EQ(m.find(100, 2), nullptr);
    auto has = [](const way_copy *w, int pnr, int64_t to, int to_sid, int to_pnr) {
        for (auto &n : w->n)
            if (n.pnr == pnr && n.to_id == to && n.to_sid == to_sid && n.to_pnr == to_pnr)
                return true;
        return false;
    };
    EXPECT_TRUE(has(a, 2, 100, 1, 0)); // across the border, both ways
    EXPECT_TRUE(has(b, 0, 100, 0, 2));
    const way_copy *inv = m.find(101, 0);
    ASSERT_TRUE(inv);
    EXPECT_FLOAT_EQ(inv->p[0].lat, 43.7320f); // stored in driving order
    EXPECT_EQ(inv->flags & (IMP_WF_ONEWAY | IMP_WF_BOTHWAYS), IMP_WF_ONEWAY);
    EXPECT_TRUE(has(a, 1, 101, 0, 1)); // the shared node, both ways
    EXPECT_TRUE(has(inv, 1, 100, 0, 1));
    const way_copy *rb = m.find(102, 0);
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->flags, IMP_WF_ONEWAY | IMP_WF_PRIO0);
    EXPECT_EQ(rb->type, 1);
    const way_copy *mw = m.find(103, 0);
    ASSERT_TRUE(mw);
    EXPECT_EQ(mw->type, 0);
    EXPECT_EQ(mw->flags & IMP_WF_ONEWAY, IMP_WF_ONEWAY);
    // A node missing from the file splits its way: no piece spans the gap.
    EXPECT_EQ(m.find(104, 0), nullptr);

    EXPECT_EQ(m.place_labels, std::vector<std::string>{"Testville"});
    auto rue = search(out, "rue");
    EXPECT_EQ(rue, (std::vector<std::string>{"Rue Inverse | street, Testville", "Rue Test | street, Testville"}));
    EXPECT_EQ(search(out, "Chez"), std::vector<std::string>{"Chez \"Lou\" Bar | restaurant, Testville"});
    auto cafe = search(out, "Ca");
    ASSERT_EQ(cafe.size(), 1u);
    std::string name = cafe[0].substr(0, cafe[0].find(" | "));
    EXPECT_EQ(name.size(), 62u);
    EXPECT_EQ(static_cast<unsigned char>(name.back()) & 0xC0, 0x80u) << "cut inside a character";
}

// The pieces of a way are numbered on only across the runs of the way the
// reader handed over last: ways out of ascending id order, or a way id given
// twice, are refused with one line, and nothing is written.
TEST_F(Import, WaysOutOfIdOrderOrTwiceAreRefused) {
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
 <node id="1" lat="43.7300" lon="7.4100"/>
 <node id="2" lat="43.7300" lon="7.4140"/>
 <node id="3" lat="43.7320" lon="7.4120"/>
)";
    const char *road = R"(<tag k="highway" v="residential"/></way>
)";
    struct {
        const char *first, *second, *says;
    } rows[] = {
        {"300", "200", "out of order"},
        {"300", "300", "twice"       },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.says);
        std::string xml = head + " <way id=\"" + r.first + "\"><nd ref=\"1\"/><nd ref=\"2\"/>" + road + " <way id=\"" +
                          r.second + "\"><nd ref=\"2\"/><nd ref=\"3\"/>" + road + "</osm>\n";
        write(root / "order.osm", xml);
        CmdResult c = import(root / "order.osm", root / "out");
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 1) << c.out;
        EXPECT_NE(c.out.find(r.says), std::string::npos) << c.out;
        EXPECT_FALSE(fs::exists(root / "out"));
    }
}

TEST_F(Import, BadInputLeavesNothingBehind) {
    std::string oak = read(data("West-Oakland.osm.bz2"));
    write(root / "cut.osm.bz2", oak.substr(0, oak.size() / 2));
    write(root / "garbage.osm.pbf", std::string(5000, 'x'));
    write(root / "notes.txt", "hello");
    write(root / "file", "a file where a directory should be");
    struct {
        fs::path in;
        fs::path out;
        const char *says;
    } rows[] = {
        {root / "cut.osm.bz2",         root / "o1",           "cut.osm.bz2"    },
        {root / "garbage.osm.pbf",     root / "o2",           "garbage.osm.pbf"},
        {root / "notes.txt",           root / "o3",           "unknown"        },
        {root / "missing.osm",         root / "o4",           "cannot read"    },
        {data("West-Oakland.osm.bz2"), root / "file" / "sub", "cannot create"  },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.in.filename().string());
        CmdResult c = import(r.in, r.out);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 1) << c.out;
        EXPECT_NE(c.out.find(r.says), std::string::npos) << c.out;
        // An output directory the failed run created is gone again.
        EXPECT_FALSE(fs::exists(r.out)) << r.out;
    }
    EXPECT_EQ(import(data("West-Oakland.osm.bz2"), root / "o5", " --bbox 1,2,3").status, 1);
    // One that was there before stays, without anything of the failed run.
    fs::create_directories(root / "kept");
    EXPECT_EQ(import(root / "garbage.osm.pbf", root / "kept").status, 1);
    EXPECT_TRUE(fs::is_directory(root / "kept"));
    EXPECT_TRUE(fs::is_empty(root / "kept"));
}

// The files of a map directory by name, with their bytes.
std::map<std::string, std::string> files_of(const fs::path &dir) {
    std::map<std::string, std::string> m;
    for (auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            m[e.path().filename()] = read_file(e.path().string());
    return m;
}

// The memory budget: spill buffers far smaller than the default (records of
// one part in many chunks) change nothing of the map; a budget too small for
// the densest cells stops the import before it writes, with one line, the
// old map untouched and nothing left behind; sizes it cannot read are refused.
TEST_F(Import, MemoryBudgetBoundsTheImportOrStopsIt) {
    const fs::path pbf = sample() / "monaco.osm.pbf";
    ASSERT_EQ(import(pbf, root / "m").status, 0);
    const auto before = files_of(root / "m");
    ASSERT_EQ(import(pbf, root / "small", " --memory 12M --scratch file").status, 0);
    EXPECT_EQ(files_of(root / "small"), before);

    CmdResult c = import(pbf, root / "m", " --memory 64K");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 1) << c.out;
    EXPECT_NE(c.out.find("memory budget of 0.1 MiB is too small"), std::string::npos) << c.out;
    EXPECT_EQ(files_of(root / "m"), before);
    for (const fs::path &dir : {root, root / "m"})
        for (auto &e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string().rfind(".import-", 0), 0u) << e.path();

    for (const char *bad : {"0", "12x", "-5M", "M", "99999999999G"}) {
        SCOPED_TRACE(bad);
        CmdResult b = import(pbf, root / "m", std::string(" --memory ") + bad);
        EXPECT_EQ(b.status, 1);
        EXPECT_NE(b.out.find("--memory wants a size"), std::string::npos) << b.out;
    }
    EXPECT_EQ(files_of(root / "m"), before);
}

// An import killed at any moment leaves the old map or the new one, never a
// mix; the next import removes what killed runs left behind, keeps files of
// other regions and leaves the build directory of a running import alone.
TEST_F(Import, KilledImportLeavesTheOldMapOrTheNew) {
    std::string xml = kSmall;
    xml.replace(xml.find("%LONG%"), 6, "x");
    write(root / "small.osm", xml);
    fs::path out = root / "map", ref = root / "ref";
    ASSERT_EQ(import(sample() / "monaco.osm.pbf", ref).status, 0);
    ASSERT_EQ(import(root / "small.osm", out).status, 0);
    write(out / "mlon10lat10.mapdata", "another region");
    std::map<std::string, std::string> before = files_of(out), after = files_of(ref);
    after["mlon10lat10.mapdata"] = "another region";
    ASSERT_NE(before["search.mapidx"], after["search.mapidx"]);

    // What killed runs leave: a build directory beside the map, and one
    // inside it from an older importer. One of a running import (its lock held).
    fs::create_directories(root / ".import-map-dead01");
    write(root / ".import-map-dead01" / "search.mapidx", "half");
    fs::create_directories(out / ".import-ABCDEF");
    fs::create_directories(root / ".import-map-alive");
    int held = open((root / ".import-map-alive").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    std::string cmd = std::string("exec '") + TORVANEL_BINARY + "' import --quiet " + q(sample() / "monaco.osm.pbf") +
                      " --out " + q(out) + dirs + " >/dev/null 2>&1";
    int olds = 0, news = 0;
    // Kills from the start on, later and later, until a run gets through
    // (a loaded machine may need more time).
    for (int delay_ms = 0; delay_ms <= 150 || (news == 0 && delay_ms <= 5000); delay_ms += delay_ms < 150 ? 10 : 100) {
        SCOPED_TRACE(delay_ms);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::map<std::string, std::string> now = files_of(out);
        if (now == before)
            olds++;
        else if (now == after)
            news++;
        else
            ADD_FAILURE() << "a mix of the old and the new map";
        if (now == after) { // back to the old map for the next round
            for (auto &[n, bytes] : now)
                fs::remove(out / n);
            for (auto &[n, bytes] : before)
                write(out / n, bytes);
        }
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0) << "no run got through in 5 s";

    ASSERT_EQ(import(sample() / "monaco.osm.pbf", out).status, 0);
    EXPECT_TRUE(files_of(out) == after);
    std::set<std::string> left;
    for (auto &e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind(".import-", 0) == 0)
            left.insert(e.path().filename());
    EXPECT_EQ(left, std::set<std::string>{".import-map-alive"});
    EXPECT_FALSE(fs::exists(out / ".import-ABCDEF"));
    close(held);
}

TEST_F(Import, BoxKeepsOnlyWhatLiesInside) {
    // The eastern half of the small file: the street's western piece and
    // the town are cut away.
    std::string xml = kSmall;
    xml.replace(xml.find("%LONG%"), 6, "x");
    write(root / "small.osm", xml);
    ASSERT_EQ(import(root / "small.osm", root / "out", " --bbox 7.4125,43.7,7.42,43.74").status, 0);
    map_copy m = load_dir(root / "out");
    expect_routable(m);
    EXPECT_EQ(m.places, 0);
    for (auto &w : m.ways)
        for (auto p : w.p)
            EXPECT_GE(p.lon, 7.4125f);
    EXPECT_TRUE(m.find(100, 0));
}

// Whether the water areas (type 2) of the cell at p cover p, by even-odd
// fill as the map draws them.
bool water_at(const fs::path &dir, map_pos p) {
    snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
    map_loadsave_reset();
    map_init();
    bool in = false;
    map_ipos c = map_pos2ipos(p);
    if (map_hash *mh = map_hash_geti(c.x, c.y, MAP_HASH_F_LOAD))
        for (map_area *a = mh->areas; a; a = a->next) {
            if (a->type != 2)
                continue;
            bool inside = false;
            for (int i = 0, j = a->p_cnt - 1; i < a->p_cnt; j = i++) {
                map_pos u = a->p[i], v = a->p[j];
                if ((u.lat > p.lat) != (v.lat > p.lat) &&
                    p.lon < (v.lon - u.lon) * (p.lat - u.lat) / (v.lat - u.lat) + u.lon)
                    inside = !inside;
            }
            in = in || inside;
        }
    map_clear();
    map_loadsave_reset();
    return in;
}

// A coast across a box of about 4 x 2 km (several cells), land to the north:
// it comes in over the west border, dips north into a bay, and leaves over
// the east border, the last node a little short of it, as extracts cut it.
// An island lies in the sea, a road on the land.
struct coast_fixture {
    std::vector<std::pair<double, double>> coast = {
        {7.395,  43.725 },
        {7.405,  43.7252},
        {7.410,  43.728 },
        {7.415,  43.7252},
        {7.4299, 43.726 }
    };
    std::vector<std::pair<double, double>> island = {
        {7.418, 43.716},
        {7.422, 43.716},
        {7.422, 43.719},
        {7.418, 43.719}
    };
    std::string bounds = R"(<bounds minlat="43.71" minlon="7.40" maxlat="43.735" maxlon="7.43"/>)";
    std::string extra_nodes, extra_ways; // more of them, ids above the others
    std::string xml() const {
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\">\n " + bounds + "\n";
        auto nodes = [&](const std::vector<std::pair<double, double>> &pts, int first) {
            for (size_t i = 0; i < pts.size(); i++) {
                char b[128];
                snprintf(b, sizeof b, " <node id=\"%d\" lat=\"%.6f\" lon=\"%.6f\"/>\n", first + static_cast<int>(i),
                         pts[i].second, pts[i].first);
                x += b;
            }
        };
        nodes(coast, 1);
        nodes(island, 100);
        x += R"( <node id="200" lat="43.730" lon="7.402"/>
 <node id="201" lat="43.730" lon="7.428"/>
 <node id="202" lat="43.7305" lon="7.402"/>
 <node id="203" lat="43.7305" lon="7.428"/>
)" + extra_nodes +
             R"( <way id="20"><nd ref="200"/><nd ref="201"/><tag k="highway" v="residential"/></way>
 <way id="21"><nd ref="202"/><nd ref="203"/><tag k="highway" v="residential"/></way>
)";
        if (!coast.empty()) {
            x += " <way id=\"1010\">";
            for (size_t i = 0; i < coast.size(); i++)
                x += "<nd ref=\"" + std::to_string(1 + i) + "\"/>";
            x += "<tag k=\"natural\" v=\"coastline\"/></way>\n";
        }
        if (!island.empty()) {
            x += " <way id=\"1011\">";
            for (size_t i = 0; i <= island.size(); i++)
                x += "<nd ref=\"" + std::to_string(100 + i % island.size()) + "\"/>";
            x += "<tag k=\"natural\" v=\"coastline\"/></way>\n";
        }
        x += extra_ways + "</osm>\n";
        return x;
    }
};

TEST_F(Import, CoastlinesMakeTheSeaWithItsIslandsAndBays) {
    coast_fixture f;
    write(root / "coast.osm", f.xml());
    fs::path out = root / "coast";
    CmdResult c = import(root / "coast.osm", out);
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out.find("no sea"), std::string::npos) << c.out;
    struct {
        map_pos p;
        bool water;
    } rows[] = {
        {{7.425f, 43.712f},   true }, // open sea, south-east corner
        {{7.401f, 43.711f},   true }, // south-west corner
        {{7.410f, 43.7265f},  true }, // in the bay
        {{7.420f, 43.7175f},  false}, // on the island
        {{7.420f, 43.730f},   false}, // land
        {{7.4050f, 43.7262f}, false}, // land beside the bay
        {{7.4295f, 43.7262f}, false}, // land above the coast's last stretch to the border
        {{7.4295f, 43.7255f}, true },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.p.lon) + "," + std::to_string(r.p.lat));
        EXPECT_EQ(water_at(out, r.p), r.water);
    }
    CmdResult check = run("tile check " + q(out) + dirs);
    EXPECT_NE(check.out.find("\"errors\":0}"), std::string::npos) << check.out;
    // The sea of the sample: Monaco's harbour and the open sea, not the town.
    fs::path mc = root / "mc";
    ASSERT_EQ(import(sample() / "monaco.osm.pbf", mc).status, 0);
    EXPECT_TRUE(water_at(mc, {7.4500f, 43.7300f}));
    EXPECT_TRUE(water_at(mc, {7.4230f, 43.7350f}));
    EXPECT_FALSE(water_at(mc, {7.4200f, 43.7400f}));
    EXPECT_FALSE(water_at(mc, {7.4170f, 43.7310f}));
}

// Coastlines that do not close give a map without sea, never a flooded one,
// and say why on stderr.
TEST_F(Import, BrokenCoastlinesGiveNoSea) {
    struct row {
        const char *name;
        coast_fixture f;
        const char *says;
    };
    std::vector<row> rows;
    {
        coast_fixture f; // the coast turns back over itself
        f.coast = {
            {7.395,  43.725},
            {7.415,  43.725},
            {7.410,  43.728},
            {7.410,  43.722},
            {7.4299, 43.726}
        };
        rows.push_back({"crosses itself", f, "cross"});
    }
    {
        coast_fixture f; // the whole coast drawn east to west: land and sea swapped
        std::reverse(f.coast.begin(), f.coast.end());
        rows.push_back({"wrong way round", f, "wrong way round"});
    }
    {
        coast_fixture f; // the second half drawn the other way: the two halves meet head on
        f.extra_nodes = R"( <node id="500" lat="43.7253" lon="7.4299"/><node id="501" lat="43.7252" lon="7.415"/>
)";
        f.coast.resize(4);
        f.extra_ways =
            R"( <way id="1012"><nd ref="500"/><nd ref="501"/><nd ref="4"/><tag k="natural" v="coastline"/></way>
)";
        rows.push_back({"one way reversed", f, "inside the extract"});
    }
    {
        coast_fixture f; // the coast stops in the middle of the box
        f.coast.resize(3);
        rows.push_back({"ends inside", f, "ends inside the extract"});
    }
    {
        coast_fixture f; // the island ring drawn clockwise, and no other coast: a lake of sea in land
        f.coast.clear();
        std::reverse(f.island.begin(), f.island.end());
        f.extra_nodes = R"( <node id="600" lat="43.7170" lon="7.4190"/><node id="601" lat="43.7180" lon="7.4210"/>
 <node id="602" lat="43.7172" lon="7.4190"/><node id="603" lat="43.7182" lon="7.4210"/>
 <node id="604" lat="43.7174" lon="7.4190"/><node id="605" lat="43.7184" lon="7.4210"/>
)";
        f.extra_ways = R"( <way id="1030"><nd ref="600"/><nd ref="601"/><tag k="highway" v="residential"/></way>
 <way id="1031"><nd ref="602"/><nd ref="603"/><tag k="highway" v="residential"/></way>
 <way id="1032"><nd ref="604"/><nd ref="605"/><tag k="highway" v="residential"/></way>
)";
        rows.push_back({"island clockwise", f, "wrong way round"});
    }
    {
        coast_fixture f; // no coastline: the extract lies all in the sea (or all on land)
        f.coast.clear();
        f.island.clear();
        rows.push_back({"all sea", f, "no coastline"});
    }
    int k = 0;
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string xml = r.f.xml();
        fs::path in = root / ("bad" + std::to_string(k) + ".osm"), out = root / ("bad" + std::to_string(k++));
        write(in, xml);
        CmdResult c = run("import " + q(in) + " --out " + q(out) + dirs);
        ASSERT_EQ(c.status, 0) << c.out;
        EXPECT_NE(c.out.find(r.says), std::string::npos) << c.out;
        EXPECT_NE(c.out.find("no sea"), std::string::npos) << c.out;
        for (map_pos p : {
                 map_pos{7.425f,  43.712f },
                 map_pos{7.420f,  43.730f },
                 map_pos{7.4200f, 43.7177f}
        })
            EXPECT_FALSE(water_at(out, p)) << p.lon << "," << p.lat;
    }
}

// The sea of closed coastlines alone: islands inside the box, and one that
// the box cuts (its part inside stays land, the rest of the box is sea).
TEST(ImportSea, IslandsAloneAndCutByTheBox) {
    auto ring = [](std::vector<map_pos> p, int64_t first_id) {
        imp_coastline c;
        p.push_back(p[0]);
        for (size_t i = 0; i < p.size(); i++) {
            c.refs.push_back(i + 1 < p.size() ? first_id + static_cast<int64_t>(i) : first_id);
            c.p.push_back(p[i]);
            c.ok.push_back(1);
        }
        return c;
    };
    auto water = [](const std::vector<imp_polygon> &sea, map_pos q) {
        auto in = [&](const std::vector<map_pos> &r) {
            bool b = false;
            for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
                if ((r[i].lat > q.lat) != (r[j].lat > q.lat) &&
                    q.lon < (r[j].lon - r[i].lon) * (q.lat - r[i].lat) / (r[j].lat - r[i].lat) + r[i].lon)
                    b = !b;
            return b;
        };
        for (auto &pg : sea) {
            bool hole = false;
            for (auto &h : pg.inner)
                hole = hole || in(h);
            if (in(pg.outer) && !hole)
                return true;
        }
        return false;
    };
    // Counter-clockwise: land inside.
    imp_coastline inside = ring(
        {
            {7.41f, 43.71f},
            {7.42f, 43.71f},
            {7.42f, 43.72f},
            {7.41f, 43.72f}
    },
        1);
    imp_coastline cut = ring(
        {
            {7.43f, 43.695f},
            {7.44f, 43.695f},
            {7.44f, 43.705f},
            {7.43f, 43.705f}
    },
        10);
    std::vector<imp_polygon> sea;
    std::string why;
    ASSERT_EQ(imp_sea({inside, cut}, 7.40, 43.70, 7.45, 43.73, &sea, &why), 0) << why;
    ASSERT_FALSE(sea.empty());
    EXPECT_TRUE(water(sea, {7.405f, 43.725f}));
    EXPECT_FALSE(water(sea, {7.415f, 43.715f})) << "the island";
    EXPECT_FALSE(water(sea, {7.435f, 43.702f})) << "the island the box cuts";
    EXPECT_TRUE(water(sea, {7.445f, 43.702f}));
    // Only the island inside: the box around it is sea.
    ASSERT_EQ(imp_sea({inside}, 7.40, 43.70, 7.45, 43.73, &sea, &why), 0) << why;
    EXPECT_TRUE(water(sea, {7.435f, 43.702f}));
    EXPECT_FALSE(water(sea, {7.415f, 43.715f}));
}

// A road and a wood across the border of two tile files (8 degrees east):
// each tile gets its share, the links resolve across it.
TEST_F(Import, ObjectsAcrossATileBorder) {
    write(root / "border.osm", R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
 <node id="1" lat="43.7300" lon="7.9950"/>
 <node id="2" lat="43.7300" lon="8.0050"/>
 <node id="3" lat="43.7200" lon="7.9900"/>
 <node id="4" lat="43.7200" lon="8.0100"/>
 <node id="5" lat="43.7250" lon="8.0100"/>
 <node id="6" lat="43.7250" lon="7.9900"/>
 <way id="10"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way>
 <way id="11"><nd ref="3"/><nd ref="4"/><nd ref="5"/><nd ref="6"/><nd ref="3"/><tag k="landuse" v="forest"/></way>
</osm>
)");
    // Both ways of keeping the pieces until their tile is written.
    fs::path mem = root / "border_mem";
    ASSERT_EQ(import(root / "border.osm", mem, " --scratch memory").status, 0);
    fs::path out = root / "border";
    CmdResult c = import(root / "border.osm", out, " --scratch file");
    ASSERT_EQ(c.status, 0) << c.out;
    for (const char *n : {"mlon187lat223.mapdata", "mlon188lat223.mapdata", "search.mapidx"})
        EXPECT_TRUE(read(out / n) == read(mem / n)) << n;
    EXPECT_TRUE(fs::exists(out / "mlon187lat223.mapdata"));
    EXPECT_TRUE(fs::exists(out / "mlon188lat223.mapdata"));
    map_copy m = load_dir(out);
    expect_routable(m);
    EXPECT_TRUE(m.find(10, 0) && m.find(10, 1));
    EXPECT_EQ(m.areas, 2); // one cell on each side of the border
    CmdResult check = run("tile check " + q(out) + dirs);
    EXPECT_NE(check.out.find("\"dangling\":0,\"errors\":0}"), std::string::npos) << check.out;
}

// Every rule of the table is reachable: no earlier rule of its kind catches its tag first.
TEST(ImportTags, EveryRuleClassifiesItsOwnTag) {
    for (int i = 0; i < imp_rules_cnt; i++) {
        const imp_rule &r = imp_rules[i];
        const char *kv[2] = {r.key, r.value ? r.value : "yes"};
        SCOPED_TRACE(std::string(r.key) + "=" + kv[1]);
        EXPECT_EQ(imp_classify(r.kind, imp_tags{kv, 1}), &r);
    }
    const char *no[2] = {"building", "no"};
    EXPECT_EQ(imp_classify(IMP_AREA, imp_tags{no, 1}), nullptr);
    struct {
        std::vector<const char *> kv;
        uint8_t flags;
        bool reverse;
    } rows[] = {
        {{"highway", "residential"},                         0,                               false},
        {{"highway", "residential", "oneway", "yes"},        IMP_WF_ONEWAY,                   false},
        {{"highway", "residential", "oneway", "-1"},         IMP_WF_ONEWAY,                   true },
        {{"highway", "residential", "oneway", "reversible"}, IMP_WF_ONEWAY | IMP_WF_BOTHWAYS, false},
        {{"highway", "motorway"},                            IMP_WF_ONEWAY,                   false},
        {{"highway", "motorway", "oneway", "no"},            0,                               false},
        {{"highway", "primary_link"},                        IMP_WF_PRIO0,                    false},
        {{"highway", "primary", "junction", "roundabout"},   IMP_WF_ONEWAY | IMP_WF_PRIO0,    false},
        {{"highway", "primary", "tunnel", "yes"},            IMP_WF_OUTLINE,                  false},
    };
    for (auto &r : rows) {
        imp_tags t{r.kv.data(), static_cast<int>(r.kv.size() / 2)};
        bool rev = false;
        SCOPED_TRACE(r.kv.back());
        EXPECT_EQ(imp_way_flags(imp_classify(IMP_WAY, t), t, &rev), r.flags);
        EXPECT_EQ(rev, r.reverse);
    }
}

double shoelace(const std::vector<map_pos> &p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const map_pos &u = p[i], &v = p[(i + 1) % p.size()];
        a += static_cast<double>(u.lon) * v.lat - static_cast<double>(v.lon) * u.lat;
    }
    return a / 2;
}

TEST(ImportGeom, WayCutAtEveryCellBorder) {
    // A diagonal through about three by two cells, with a point exactly on a border.
    std::vector<map_pos> pts = {
        {7.401f,  43.701f},
        {7.4125f, 43.705f},
        {7.431f,  43.719f}
    };
    std::vector<imp_piece_geom> pieces;
    imp_cut_way(pts, &pieces);
    ASSERT_GE(pieces.size(), 3u);
    std::set<std::pair<int, int>> cells;
    for (size_t k = 0; k < pieces.size(); k++) {
        const auto &pc = pieces[k];
        for (size_t i = 0; i + 1 < pc.p.size(); i++) {
            map_ipos c = map_pos2ipos(pc.p[i]);
            EXPECT_TRUE(c.x == pc.cell.x && c.y == pc.cell.y) << k << ":" << i;
        }
        EXPECT_TRUE(cells.insert({pc.cell.x, pc.cell.y}).second) << "a cell visited twice";
        if (k + 1 < pieces.size()) { // the line goes on where the next piece starts
            EXPECT_LT(map_getdistance(pc.p.back(), pieces[k + 1].p[0]), 0.001f);
        }
    }
    // Each input point is in exactly one piece.
    std::vector<int> seen;
    for (auto &pc : pieces)
        for (int s : pc.src)
            if (s >= 0)
                seen.push_back(s);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(ImportGeom, ClippedAreaKeepsItsSurfaceAndHole) {
    // A square over four cells with a square hole over the cell corner.
    imp_polygon pg;
    pg.outer = {
        {7.401f, 43.701f},
        {7.421f, 43.701f},
        {7.421f, 43.721f},
        {7.401f, 43.721f}
    };
    pg.inner = {
        {{7.410f, 43.710f}, {7.416f, 43.710f}, {7.416f, 43.716f}, {7.410f, 43.716f}}
    };
    std::vector<imp_area_piece> out;
    imp_clip_area({pg}, &out);
    ASSERT_EQ(out.size(), 4u);
    double sum = 0;
    for (auto &pc : out) {
        map_ipos c = map_pos2ipos(pc.p[0]);
        EXPECT_TRUE(c.x == pc.cell.x && c.y == pc.cell.y);
        sum += std::fabs(shoelace(pc.p));
    }
    EXPECT_NEAR(sum, 0.02 * 0.02 - 0.006 * 0.006, 1e-7);
    // Inside a single cell the polygon is kept as it is, hole joined in.
    imp_polygon small;
    small.outer = {
        {7.4015f, 43.7015f},
        {7.4045f, 43.7015f},
        {7.4045f, 43.7045f}
    };
    out.clear();
    imp_clip_area({small}, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].p.size(), 3u);
}

} // namespace
