// Addresses from the input to the search: nodes, buildings, lists of
// numbers, interpolation lines, the town of each; a real city's addresses.
#include "../core/config_fixture.h"
#include "../shell_run.h"

#include "core/config.h"
#include "search/search.h"
#include "search/search_find.h"

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Testville with a street of two ways, a house node, a building with its
// number, a node with a list of numbers, an interpolation line whose end
// nodes carry only numbers, a house with its own addr:city, one under
// addr:place, and a house without a street (left out).
const char *kAddresses = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
 <node id="1" lat="43.7300" lon="7.4100"/>
 <node id="2" lat="43.7300" lon="7.4110"/>
 <node id="3" lat="43.7300" lon="7.4120"/>
 <node id="20" lat="43.7310" lon="7.4115"><tag k="place" v="town"/><tag k="name" v="Testville"/></node>
 <node id="30" lat="43.7301" lon="7.4101"><tag k="addr:housenumber" v="21"/><tag k="addr:street" v="Yrjönkatu"/></node>
 <node id="31" lat="43.7302" lon="7.4102"><tag k="addr:housenumber" v="2;4"/><tag k="addr:street" v="Yrjönkatu"/></node>
 <node id="32" lat="43.7299" lon="7.4100"><tag k="addr:housenumber" v="1"/></node>
 <node id="33" lat="43.7299" lon="7.4120"><tag k="addr:housenumber" v="11"/></node>
 <node id="34" lat="43.7403" lon="7.4103"><tag k="addr:housenumber" v="5"/><tag k="addr:street" v="Yrjönkatu"/><tag k="addr:city" v="Othertown"/></node>
 <node id="35" lat="43.7304" lon="7.4104"><tag k="addr:housenumber" v="7b"/><tag k="addr:place" v="Kauppatori"/></node>
 <node id="36" lat="43.7305" lon="7.4105"><tag k="addr:housenumber" v="99"/></node>
 <node id="40" lat="43.7296" lon="7.4106"/>
 <node id="41" lat="43.7296" lon="7.4108"/>
 <node id="42" lat="43.7298" lon="7.4108"/>
 <node id="43" lat="43.7298" lon="7.4106"/>
 <way id="100"><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/><tag k="name" v="Yrjönkatu"/></way>
 <way id="101"><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/><tag k="name" v="Yrjönkatu"/></way>
 <way id="102"><nd ref="40"/><nd ref="41"/><nd ref="42"/><nd ref="43"/><nd ref="40"/><tag k="building" v="yes"/><tag k="addr:housenumber" v="23"/><tag k="addr:street" v="Yrjönkatu"/></way>
 <way id="103"><nd ref="32"/><nd ref="33"/><tag k="addr:interpolation" v="odd"/><tag k="addr:street" v="Yrjönkatu"/></way>
</osm>
)";

class ImportAddr : public ConfigDirs {
  protected:
    void SetUp() override {
        ConfigDirs::SetUp();
        map_search_reset();
    }
    void TearDown() override {
        map_search_reset();
        ConfigDirs::TearDown();
    }
    static std::string q(const fs::path &p) { return "'" + p.string() + "'"; }
    shell_result import(const fs::path &in, const fs::path &out) {
        return torvanel_run("import --quiet " + q(in) + " --out " + q(out) + " --config-dir " + q(root / "cfg") +
                                " --log-dir " + q(root / "log"),
                            true);
    }
    void use(const fs::path &dir) {
        snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
        map_search_init();
    }
    std::vector<search_hit> find(const std::string &text, int max = 8) {
        std::vector<search_hit> h(static_cast<size_t>(max));
        h.resize(static_cast<size_t>(search_find(text.c_str(), nullptr, h.data(), max)));
        return h;
    }
};

TEST_F(ImportAddr, HousesBuildingsListsAndInterpolationsAreFound) {
    write(root / "a.osm", kAddresses);
    shell_result r = import(root / "a.osm", root / "out");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"addresses\":7,"), std::string::npos) << r.out; // 21, 2, 4, 5, 7b, 23, the line
    use(root / "out");
    struct {
        const char *q;
        const char *name, *kind, *town;
        float lon, lat; // 0: not checked
    } rows[] = {
        {"yrjonkatu 21",            "Yrjönkatu 21", "address", "Testville", 7.4101f, 43.7301f},
        {"4 Yrjönkatu, Testville", "Yrjönkatu 4",  "address", "Testville", 7.4102f, 43.7302f},
        {"yrjonkatu 23",            "Yrjönkatu 23", "address", "Testville", 7.4107f, 43.7297f}, // the building's middle
        {"yrjonkatu 5 othertown",   "Yrjönkatu 5",  "address", "Othertown", 7.4103f, 43.7403f},
        {"yrjonkatu 7",             "Yrjönkatu 7",  "address", "Testville", 7.4112f, 43.7299f}, // 1 .. 11, odd
        {"kauppatori 7b",           "Kauppatori 7b", "address", "Testville", 0,       0       },
        {"yrjonkatu 6 testville",   "Yrjönkatu",    "street",  "Testville", 0,       0       },
        {"yrjonkatu",               "Yrjönkatu",    "street",  "Testville", 0,       0       },
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.q);
        std::vector<search_hit> h = find(row.q);
        ASSERT_FALSE(h.empty());
        EXPECT_STREQ(h[0].e.name, row.name);
        EXPECT_STREQ(h[0].kind, row.kind);
        EXPECT_STREQ(h[0].town, row.town);
        if (row.lon != 0) {
            EXPECT_NEAR(h[0].e.pos.lon, row.lon, 2e-5);
            EXPECT_NEAR(h[0].e.pos.lat, row.lat, 2e-5);
        }
    }
    EXPECT_STREQ(find("yrjonkatu 6 testville")[0].note, "no 6; nearest 5, 7");
    // The number without a street is nowhere; the street is one hit.
    EXPECT_TRUE(find("99 testville").empty());
    EXPECT_EQ(find("yrjonkatu testville").size(), 1u);
}

std::string squeeze(const std::string &s) {
    std::string o;
    for (char c : s)
        if (c != ' ')
            o += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return o;
}

// Every address of a real city centre is found by street and number, in
// the town it was given.
TEST_F(ImportAddr, EveryAddressOfHelsinkiIsFound) {
    ASSERT_EQ(import(fs::path(TORVANEL_TEST_DATA) / "osm" / "Helsinki.osm.pbf", root / "hel").status, 0);
    use(root / "hel");
    std::string addr = read(root / "hel" / "search.mapaddr");
    int tried = 0, found = 0;
    for (size_t p = 0; p < addr.size();) {
        size_t lf = addr.find('\n', p);
        ASSERT_NE(lf, std::string::npos);
        std::string line = addr.substr(p, lf - p);
        p = lf + 1;
        std::string street = line.substr(0, line.find('\0'));
        std::string town = line.substr(street.size() + 1, line.find('\0', street.size() + 1) - street.size() - 1);
        // Each house of the line whose number is one plain token.
        for (size_t t = line.find('\t') + 1; t < line.size();) {
            size_t e = std::min(line.find(';', t), line.size());
            std::string num = line.substr(t, line.find(',', t) - t);
            t = e + 1;
            if (num.empty() || num[0] < '0' || num[0] > '9' || num.find_first_of(" ./-") != std::string::npos)
                continue;
            tried++;
            bool ok = false;
            for (const search_hit &h : find(street + " " + num + ", " + town, 32))
                // Equal up to case and blanks: "3a" is also found as "3 A",
                // and one street tagged in two spellings is one hit.
                if (squeeze(h.e.name) == squeeze(street + num) && std::string(h.town) == town &&
                    std::string(h.kind) == "address") {
                    found++;
                    ok = true;
                    break;
                }
            if (!ok)
                ADD_FAILURE() << street << " " << num << ", " << town;
        }
    }
    EXPECT_GT(tried, 1300);
    EXPECT_EQ(found, tried);
    std::vector<search_hit> h = find("Yrjönkatu 21");
    ASSERT_FALSE(h.empty());
    EXPECT_STREQ(h[0].e.name, "Yrjönkatu 21");
    EXPECT_STREQ(h[0].town, "Helsinki");
}

} // namespace
