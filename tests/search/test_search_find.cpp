// The driver's search: folding, words in any order, house numbers and
// interpolations, ranking, collapsing, bad queries and damaged key files.
#include "../core/config_fixture.h"

#include "search/search.h"
#include "search/search_find.h"
#include "search/search_fold.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(SearchFold, FoldsCaseAccentsAndSeparators) {
    struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"Yrjönkatu",              "yrjonkatu"                       },
        {"YRJÖNKATU",              "yrjonkatu"                       },
        {"Straße",                 "strasse"                         },
        {"Wiener Str. 5",           "wiener strasse 5"                },
        {"Hauptstr.",               "hauptstrasse"                    },
        {"Łódź",                 "lodz"                            },
        {"Élysée-Montmartre",     "elysee montmartre"               },
        {"Æbeltoft Øster Ås",    "aebeltoft oster as"              },
        {"Þingvellir",             "thingvellir"                     },
        {"İstanbul",               "istanbul"                        },
        {"Đà Nẵng",             "da nang"                         },
        {"Ёлка",                "\xd0\xb5\xd0\xbb\xd0\xba\xd0\xb0"}, // ёлка: е, л, к, а
        {"  Rue--de   l'Église  ", "rue de l eglise"                 },
        {"“Café” – Bar",     "cafe bar"                        },
        {"12a-14/2",                "12a 14 2"                        },
        {"a\xff"
         "b\xc3",          "a b"                             }, // invalid and cut sequences separate words
        {"\xc0\xaf\xed\xa0\x80x",   "x"                               }, // an overlong '/' and a surrogate
        {"!!! ...",                 ""                                },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.in);
        char out[64];
        int n = search_fold(r.in, strlen(r.in), out, sizeof out);
        EXPECT_STREQ(out, r.out);
        EXPECT_EQ(n, static_cast<int>(strlen(r.out)));
    }
    // A full buffer cuts between characters, never inside one.
    char small[6];
    search_fold("ÖÖÖжжж", strlen("ÖÖÖжжж"), small, sizeof small);
    EXPECT_STREQ(small, "oooж");
}

class SearchFind : public ConfigDirs {
  protected:
    void SetUp() override {
        ConfigDirs::SetUp();
        config_dirs_init();
        std::filesystem::create_directories(root / "data");
        map_search_reset();
        // Places, streets and POIs as the importer writes them.
        add("city", "Helsinki", 1, 24.9410f, 60.1700f);
        add("suburb, Helsinki", "Kallio", 2, 24.9500f, 60.1840f);
        add("village", "Kallio", 3, 23.0000f, 61.0000f);
        add("village", "Kallio", 4, 25.5000f, 60.5000f);
        add("street, Helsinki", "Kalliolanrinne", 5, 24.9510f, 60.1850f);
        add("pharmacy, Helsinki", "Kallio", 6, 24.9505f, 60.1845f);
        // One street of two ways 150 m apart, and one of the same name in another town.
        add("street, Helsinki", "Yrjönkatu", 10, 24.9390f, 60.1680f);
        add("street, Helsinki", "Yrjönkatu", 11, 24.9390f, 60.1665f);
        add("street, Espoo", "Yrjönkatu", 12, 24.6500f, 60.2000f);
        add("hotel, Helsinki", "Omenahotelli Yrjönkatu", 13, 24.9376f, 60.1676f);
        // A bus stop mapped five times within a few metres.
        for (int i = 0; i < 5; i++)
            add("bus stop, Helsinki", "Kamppi", 20 + i, 24.9320f + i * 0.0001f, 60.1690f);
        add("street, Wien", "Wiener Straße", 30, 16.3700f, 48.2000f);
        add("street, Helsinki", "Mannerheimintie", 31, 24.9360f, 60.1710f);
        add("street, Helsinki", "Rue de la Paix", 32, 24.9000f, 60.1000f);
        // Yrjönkatu's houses: 21 and 23, and an interpolation line for 1
        // to 19, odd, 0.001 degrees of latitude long.
        std::string nul(1, '\0');
        write(root / "data" / "search.mapaddr", "Yrjönkatu" + nul + "Helsinki" + nul +
                                                    "24.939000 60.168000\t21,0,0;23,100,200;~1,19,2,0,-1000,0,-2000\n" +
                                                    "Mannerheimintie" + nul + "Helsinki" + nul +
                                                    "24.936000 60.171000\t5 A,0,0;5 B,10,10\n");
        ASSERT_GT(map_search_sort(), 0);
    }
    void TearDown() override {
        map_search_reset();
        ConfigDirs::TearDown();
    }
    static void add(const char *info, const char *name, int64_t id, float lon, float lat) {
        ASSERT_EQ(map_search_add(info, name, id, lon, lat), 1);
    }
    // "name | kind" of every hit, best first.
    std::vector<std::string> find(const char *q, const map_pos *near = nullptr, int max = 32) {
        std::vector<search_hit> h(static_cast<size_t>(max));
        int n = search_find(q, near, h.data(), max);
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(std::string(h[static_cast<size_t>(i)].e.name) + " | " + h[static_cast<size_t>(i)].kind);
        return out;
    }
    search_hit first(const char *q) {
        search_hit h[4];
        EXPECT_GE(search_find(q, nullptr, h, 4), 1) << q;
        return h[0];
    }
    using hits = std::vector<std::string>;
};

TEST_F(SearchFind, QueriesFindWhatADriverMeans) {
    map_pos centre{24.94f, 60.17f};
    struct {
        const char *q;
        hits expect;
    } rows[] = {
  // Accents and case folded; the result shows the name as stored; the
  // two ways of one street are one hit, the street of the same name in
  // another town another.
        {"yrjonk",                    {"Yrjönkatu | street", "Yrjönkatu | street", "Omenahotelli Yrjönkatu | hotel"}},
        {"YRJÖN",                    {"Yrjönkatu | street", "Yrjönkatu | street", "Omenahotelli Yrjönkatu | hotel"}},
 // Places by size, then streets, then POIs; the bus stop once.
        {"kallio",
         {"Kallio | village", "Kallio | village", "Kallio | suburb", "Kalliolanrinne | street", "Kallio | pharmacy"}   },
        {"kamppi",                    {"Kamppi | bus stop"}                                                            },
 // Words in any order; a town narrows.
        {"mannerheimintie helsinki",  {"Mannerheimintie | street"}                                                     },
        {"Helsinki, Mannerheimintie", {"Mannerheimintie | street"}                                                     },
        {"yrjonkatu espoo",           {"Yrjönkatu | street"}                                                          },
        {"wiener strasse wien",       {"Wiener Straße | street"}                                                      },
        {"wiener str. wien",          {"Wiener Straße | street"}                                                      },
        {"Wien Wiener Straße",       {"Wiener Straße | street"}                                                      },
        {"paix de la rue",            {"Rue de la Paix | street"}                                                      },
        {"mannerheimintie espoo",     {}                                                                               },
 // House numbers in every position, with and without the town.
        {"Yrjönkatu 21",             {"Yrjönkatu 21 | address"}                                                      },
        {"21 Yrjönkatu",             {"Yrjönkatu 21 | address"}                                                      },
        {"Yrjönkatu 21, Helsinki",   {"Yrjönkatu 21 | address"}                                                      },
        {"mannerheimintie 5b",        {"Mannerheimintie 5 B | address"}                                                },
        {"yrjonkatu 7",               {"Yrjönkatu 7 | address"}                                                       }, // from the interpolation
        {"yrjonkatu 8",               {"Yrjönkatu | street"}                                                          }, // even: not on the odd line
        {"Yrjönkatu 99",             {"Yrjönkatu | street"}                                                          },
        {"Yrjönkatu 12a-14/2",       {"Yrjönkatu | street"}                                                          },
 // Only a house number, or nothing: no hits.
        {"12a-14/2",                  {}                                                                               },
        {"21",                        {}                                                                               },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.q);
        EXPECT_EQ(find(r.q, &centre), r.expect);
    }
}

TEST_F(SearchFind, HitsArePlacedAndNamedAsStored) {
    // The collapsed street lies at the middle of its two ways.
    search_hit h = first("yrjönkatu helsinki");
    EXPECT_FLOAT_EQ(h.e.pos.lat, (60.1680f + 60.1665f) / 2);
    EXPECT_STREQ(h.town, "Helsinki");
    h = first("kamppi");
    EXPECT_NEAR(h.e.pos.lon, 24.9322f, 1e-5);
    // Houses and interpolated numbers at their places.
    h = first("yrjonkatu 23");
    EXPECT_NEAR(h.e.pos.lon, 24.9391f, 1e-5); // a metre: the float grid
    EXPECT_NEAR(h.e.pos.lat, 60.1682f, 1e-5);
    EXPECT_STREQ(h.e.info, "address, Helsinki");
    h = first("yrjonkatu 7");
    EXPECT_NEAR(h.e.pos.lat, 60.167f - 0.001f * 6 / 18, 1e-5);
    // A missing number names the nearest ones and points at the nearer.
    h = first("Yrjönkatu 22");
    EXPECT_STREQ(h.note, "no 22; nearest 21, 23");
    EXPECT_FLOAT_EQ(h.e.pos.lat, 60.168f);
    EXPECT_STREQ(first("Yrjönkatu 99").note, "no 99; nearest 23");
    // Ties are broken by distance: the village near the point first.
    map_pos east{25.4f, 60.5f}, west{23.1f, 61.0f};
    std::vector<search_hit> v(4);
    ASSERT_GE(search_find("kallio", &east, v.data(), 4), 2);
    EXPECT_EQ(v[0].e.id, 4);
    EXPECT_LT(v[0].dist_km, v[1].dist_km);
    ASSERT_GE(search_find("kallio", &west, v.data(), 4), 2);
    EXPECT_EQ(v[0].e.id, 3);
    // Never more than asked for.
    EXPECT_EQ(find("kallio", nullptr, 2).size(), 2u);
}

// Every name of a larger index of short, accented names is found by its
// folded words, wherever the binary search over the keys lands.
TEST_F(SearchFind, EveryNameOfALargerIndexIsFound) {
    map_search_reset();
    std::filesystem::remove(root / "data" / "search.mapidx");
    std::filesystem::remove(root / "data" / "search.mapaddr");
    std::mt19937 rng(3);
    const char *letters[] = {"a", "b", "k", "o", "\xc3\xb6", "\xc3\xa9", "s", "t", "1"};
    std::vector<std::string> all;
    std::set<std::string> seen;
    while (all.size() < 2000) {
        std::string n;
        int len = 2 + static_cast<int>(rng() % 5);
        for (int i = 0; i < len; i++)
            n += letters[rng() % 9];
        if (rng() % 3 == 0)
            n += std::string(" ") + letters[rng() % 9] + letters[rng() % 9];
        char f[64];
        search_fold(n.c_str(), n.size(), f, sizeof f);
        if (!seen.insert(f).second)
            continue;
        all.push_back(n);
        add("", n.c_str(), static_cast<int64_t>(all.size()), static_cast<float>(all.size()) * 0.01f, 10);
    }
    ASSERT_EQ(map_search_sort(), 2000);
    int missing = 0;
    for (size_t i = 0; i < all.size(); i++) {
        std::vector<search_hit> h(32);
        int n = search_find(all[i].c_str(), nullptr, h.data(), 32);
        bool found = false;
        for (int k = 0; k < n; k++)
            found = found || h[static_cast<size_t>(k)].e.id == static_cast<int64_t>(i + 1);
        if (!found && ++missing < 5)
            ADD_FAILURE() << all[i];
    }
    EXPECT_EQ(missing, 0);
}

TEST_F(SearchFind, BadQueriesGetAClearAnswer) {
    std::string huge(10000, 'k');
    std::string long_words;
    for (int i = 0; i < 2000; i++)
        long_words += "kallio ";
    struct {
        std::string q;
        const char *why; // nullptr: hits may come
    } rows[] = {
        {"",             "empty query"                      },
        {"   ",          "no letters or digits in the query"},
        {"!?,.;-/",      "no letters or digits in the query"},
        {"\xff\xfe\xc3", "no letters or digits in the query"},
        {huge,           "nothing found"                    },
        {long_words,     nullptr                            },
        {"kal\xff"
         "lio", "nothing found"                    },
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.q.substr(0, 20));
        search_hit h[8];
        const char *why = nullptr;
        int n = search_find(r.q.c_str(), nullptr, h, 8, &why);
        if (r.why) {
            EXPECT_EQ(n, 0);
            EXPECT_STREQ(why, r.why);
        } else {
            EXPECT_GT(n, 0);
        }
    }
}

// Key files that are cut, stale or garbage are never read past their end;
// the search then answers from the index's own prefix lookup.
TEST_F(SearchFind, DamagedOrStaleKeysFallBackToThePrefixSearch) {
    std::filesystem::path keys = root / "data" / "search.mapkeys";
    std::string good = read(keys);
    ASSERT_EQ(good.rfind("\ttvk1 ", 0), 0u);
    EXPECT_EQ(find("yrjonk").size(), 3u);
    size_t head = good.find('\n') + 1;
    for (size_t cut : {head, head + 7, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        write(keys, good.substr(0, cut));
        map_search_init();
        // Case-folded prefixes of whole names still work without the keys,
        // accents must then be typed.
        std::vector<std::string> got = find("Kallio");
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "Kallio | village");
        find("yrjonk 21");
    }
    for (std::string garbage : {std::string("\ttvk1 1 2\n"), std::string(5000, '\n'), std::string(300, 'x')}) {
        write(keys, garbage);
        map_search_init();
        EXPECT_EQ(find("Kallio")[0], "Kallio | village");
    }
    // A key file whose header belongs to another index is not used.
    write(keys, good);
    map_search_init();
    ASSERT_EQ(map_search_add("city", "Yrjö", 99, 1, 1), 1);
    EXPECT_EQ(find("yrjonkatu"), hits{});
    EXPECT_FALSE(find("Yrjönkatu").empty());
    // The rebuild writes the keys anew.
    ASSERT_GT(map_search_sort(), 0);
    EXPECT_EQ(find("yrjo")[0], "Yrjö | city");
}

TEST_F(SearchFind, GarbageAddressLinesAreSkipped) {
    std::string nul(1, '\0');
    write(root / "data" / "search.mapaddr",
          "Yrjönkatu" + nul + "Helsinki" + nul + "x y\t21,0,0\n" + "Yrjönkatu" + nul + "Helsinki\t21,0,0\n" +
              "Yrjönkatu" + nul + "Helsinki" + nul + "24.9 60.1\t21,a,b;~9,1,0,5;~1,9,2\n" + "Yrjönkatu" +
              std::string(20000, 'x') + "\n" + "Yrjönkatu" + nul + "Helsinki" + nul + "24.9 60.1\t31,0,0");
    ASSERT_GT(map_search_sort(), 0);
    EXPECT_EQ(find("yrjonkatu 21"), hits{});
    EXPECT_EQ(find("yrjonkatu 31"), hits{});
    ml_stats st;
    map_search_reset();
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 0);
}

} // namespace

namespace {
class SearchRebuild : public ConfigDirs {};

// The sample's files are a rebuild's output: its index lines in reverse
// order, rebuilt, give the same bytes in all three files again.
TEST_F(SearchRebuild, TheSampleRebuildsToTheSameBytes) {
    config_dirs_init();
    std::filesystem::path sample = std::filesystem::path(TORVANEL_SOURCE_DIR) / "data" / "sample";
    std::string idx = read(sample / "search.mapidx");
    ASSERT_GT(idx.size(), 1000u);
    std::vector<std::string> lines;
    for (size_t at = 0; at < idx.size();) {
        size_t lf = idx.find('\n', at);
        ASSERT_NE(lf, std::string::npos);
        lines.push_back(idx.substr(at, lf + 1 - at));
        at = lf + 1;
    }
    std::string reversed;
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        reversed += *l;
    ASSERT_NE(reversed, idx);
    std::filesystem::create_directories(root / "data");
    write(root / "data" / "search.mapidx", reversed);
    write(root / "data" / "search.mapaddr", read(sample / "search.mapaddr"));
    map_search_reset();
    ASSERT_EQ(map_search_sort(), static_cast<int>(lines.size()));
    for (const char *f : {"search.mapidx", "search.mapaddr", "search.mapkeys"}) {
        SCOPED_TRACE(f);
        std::string want = read(sample / f);
        EXPECT_GT(want.size(), 0u);
        EXPECT_TRUE(read(root / "data" / f) == want);
    }
    map_search_reset();
}

// The rebuild gathers the keys from the entries as it writes them; they are
// the keys of the files it leaves, as search_keys_build reads them from
// there: entries copied and rewritten, words folded from accents, other
// scripts and "str.", long words that agree in their first 24 bytes (one
// line), repeated and stop words, thousands of towns, an address file. The
// lines are in byte order, each once.
TEST_F(SearchRebuild, KeysOfTheRebuildAreThoseOfItsFiles) {
    config_dirs_init();
    std::filesystem::path data = root / "data";
    std::filesystem::create_directories(data);
    map_search_reset();
    const char *words[] = {"Yrjönkatu",
                           "Hauptstr.",
                           "Straße",
                           "de",
                           "la",
                           "Ὁδός",
                           "Улица",
                           "O'Neil-Park",
                           "Bahnhofstrassenunterführungsweg",
                           "Bahnhofstrassenunterführungspfad",
                           "x",
                           "Saint",
                           "ÆØÅ",
                           "12",
                           "Rue",
                           "Rue"};
    const char *kinds[] = {"street", "city", "village", "pharmacy", "address", "bus stop", ""};
    std::mt19937 rng(3);
    std::string raw, nul(1, '\0');
    for (int i = 0; i < 6000; i++) {
        std::string name;
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; k--)
            name += std::string(words[rng() % 16]) + (rng() % 4 ? " " : "-");
        std::string info = std::string(kinds[rng() % 7]) + ", Town " + std::to_string(rng() % 5000);
        char buf[MAP_SEARCH_WRITELEN];
        if (i % 50 == 0) // as a foreign writer may leave it: rewritten by the rebuild
            raw += name + nul + info + nul + " " + std::to_string(i) + " +7.5 43.25\r\n";
        else
            raw.append(buf, static_cast<size_t>(map_search_format(buf, info.c_str(), name.c_str(), i, 7.5f, 43.25f)));
    }
    write(data / "search.mapidx", raw);
    std::string addr;
    for (int i = 0; i < 300; i++)
        addr += std::string(words[rng() % 16]) + "weg" + nul + "Town " + std::to_string(rng() % 700) + nul +
                "7.500000 43.250000\t" + std::to_string(i) + ",0,0\n";
    write(data / "search.mapaddr", addr);
    ASSERT_EQ(map_search_sort(), 6000);
    std::string rebuilt = read(data / "search.mapkeys");
    ASSERT_GT(search_keys_build(), 0);
    std::string again = read(data / "search.mapkeys");
    EXPECT_TRUE(rebuilt == again);
    std::vector<std::string> lines;
    for (size_t at = rebuilt.find('\n') + 1; at < rebuilt.size(); at = rebuilt.find('\n', at) + 1)
        lines.push_back(rebuilt.substr(at, rebuilt.find('\n', at) - at));
    EXPECT_GT(lines.size(), 6000u);
    EXPECT_TRUE(std::adjacent_find(lines.begin(), lines.end(),
                                   [](const std::string &a, const std::string &b) { return !(a < b); }) == lines.end());
    // The two long words share their key, cut at 24 bytes.
    auto starting = [&](const char *p) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(p, 0) == 0; });
    };
    EXPECT_GT(starting("bahnhofstrassenunterfuhr\t"), 0);
    EXPECT_EQ(starting("bahnhofstrassenunterfuhru"), 0);
    map_search_reset();
    ml_stats st;
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 0);
}
} // namespace
