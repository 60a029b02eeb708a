// The name index: appending, the lookup in place, the rebuild.
#include "../core/config_fixture.h"

#include "search/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

class SearchIndex : public ConfigDirs {
  protected:
    void SetUp() override {
        ConfigDirs::SetUp();
        config_dirs_init();
        std::filesystem::create_directories(root / "data");
        map_search_reset();
        char p[MAP_SEARCH_PATHLEN];
        map_search_get_filename(p, sizeof p);
        path = p;
    }
    void TearDown() override {
        map_search_reset();
        ConfigDirs::TearDown();
    }
    // Raw entry bytes as a foreign writer may have left them.
    static std::string entry(const std::string &name, const std::string &info, long long id, double lon, double lat,
                             const char *end = "\n") {
        char nums[96];
        snprintf(nums, sizeof nums, "%lld %f %f", id, lon, lat);
        return name + std::string(1, '\0') + info + std::string(1, '\0') + nums + end;
    }
    std::vector<std::string> names(const char *prefix, int max) {
        std::vector<map_searchentry> r(static_cast<size_t>(max));
        int n = map_search(prefix, r.data(), max);
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(r[i].name);
        return out;
    }
    std::string path;
};

TEST_F(SearchIndex, PrefixLookupIsCaseInsensitiveAndBounded) {
    int id = 1000;
    for (auto n : {"Zürich", "Bonn", "Berlin", "Aachen", "bern", "Bernau"})
        ASSERT_EQ(map_search_add("city", n, id++, 13.4f, 52.5f), 1);
    ASSERT_EQ(map_search_sort(), 6);
    struct {
        const char *text;
        int max;
        std::vector<std::string> expect;
    } rows[] = {
        {"ber",    32, {"Berlin", "bern", "Bernau"}},
        {"BER",    2,  {"Berlin", "bern"}          },
        {"bern",   32, {"bern", "Bernau"}          },
        {"Bonn",   32, {"Bonn"}                    },
        {"aachen", 1,  {"Aachen"}                  },
        {"Zü",    32, {"Zürich"}                 },
        {"Bx",     32, {}                          },
        {"zz",     32, {}                          },
        {"",       3,  {"Aachen", "Berlin", "bern"}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(names(r.text, r.max), r.expect);
    }
    map_searchentry e[2];
    ASSERT_EQ(map_search("bonn", e, 2), 1);
    EXPECT_EQ(e[0].id, 1001);
    EXPECT_STREQ(e[0].info, "city");
    EXPECT_FLOAT_EQ(e[0].pos.lon, 13.4f);
    EXPECT_FLOAT_EQ(e[0].pos.lat, 52.5f);
}

// Every entry of a large index is found, wherever the probes fall: the first
// entry of the file, the last one, entries just behind a probe, and matches
// that lie more than 128 bytes before the entry the binary search ended on.
TEST_F(SearchIndex, ClosingTheIndexLetsTheNextLookUpOpenItAgain) {
    // What a change of the data directory does: the open index is closed,
    // and the next look-up opens the one that is there now.
    write(path, entry("Vaduz", "town", 1, 9.5, 47.1));
    map_search_open();
    ASSERT_GT(map_search_fd, 0);
    map_search_close();
    EXPECT_EQ(map_search_fd, 0);
    map_search_close();
    EXPECT_EQ(map_search_fd, 0);
    map_search_open();
    EXPECT_GT(map_search_fd, 0);
}

TEST_F(SearchIndex, EveryEntryOfALargeIndexIsFound) {
    std::mt19937 rng(7);
    std::vector<std::string> all;
    std::set<std::string> seen;
    while (all.size() < 3000) {
        std::string n;
        int len = 3 + static_cast<int>(rng() % 40);
        for (int i = 0; i < len; i++)
            n += static_cast<char>("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ-'"[rng() % 55]);
        std::string folded = n;
        for (auto &c : folded)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (!seen.insert(folded).second)
            continue;
        all.push_back(n);
        ASSERT_EQ(map_search_add("street, Town", n.c_str(), static_cast<int64_t>(all.size()), 7.4f, 43.7f), 1);
    }
    ASSERT_EQ(map_search_sort(), 3000);
    int missing = 0;
    for (size_t i = 0; i < all.size(); i++) {
        map_searchentry r[1];
        if (map_search(all[i].c_str(), r, 1) != 1 || r[0].id != static_cast<int64_t>(i + 1)) {
            missing++;
            ADD_FAILURE() << all[i] << " " << r[0].name;
        }
    }
    EXPECT_EQ(missing, 0);
}

// A name shared by more entries than asked for yields the first ones of the
// run, and a shared prefix is found however far the run reaches back.
TEST_F(SearchIndex, LongRunsOfOneNameStartAtTheirFirstEntry) {
    for (int i = 0; i < 400; i++)
        map_search_add("", ("Avenue " + std::to_string(1000 + i)).c_str(), i + 1, 1, 1);
    for (int i = 0; i < 300; i++)
        map_search_add("parking", "Parking", 5000 + i, 1, 1);
    map_search_add("", "Pa", 1, 1, 1);
    ASSERT_EQ(map_search_sort(), 701);
    EXPECT_EQ(names("parking", 32).size(), 32u);
    EXPECT_EQ(names("Avenue 1000", 32), std::vector<std::string>{"Avenue 1000"});
    EXPECT_EQ(names("Avenue 100", 32).size(), 10u); // Avenue 1000 .. Avenue 1009
    EXPECT_EQ(names("Pa", 2), (std::vector<std::string>{"Pa", "Parking"}));
}

TEST_F(SearchIndex, RebuildDropsRepeatsKeepsTextsAndLineEnds) {
    std::string raw = entry("Schaan", "village", 7, 9.5, 47.16) + entry("Balzers", "village", 3, 9.49, 47.06, "\r\n") +
                      entry("Schaan", "village", 7, 9.5, 47.16) + entry("schaan", "hamlet", 8, 9.51, 47.17, "\r") +
                      entry("Vaduz", "town\nLiechtenstein", 9, 9.52, 47.14) + "\n\n" +
                      entry("Eschen", "village", 11, 9.52, 47.21, "");
    write(path, raw);
    ASSERT_EQ(map_search_sort(), 5);
    std::string expect = entry("Balzers", "village", 3, 9.49f, 47.06f) + entry("Eschen", "village", 11, 9.52, 47.21) +
                         entry("Schaan", "village", 7, 9.5f, 47.16f) + entry("schaan", "hamlet", 8, 9.51f, 47.17f) +
                         entry("Vaduz", "town Liechtenstein", 9, 9.52f, 47.14f);
    // The same id under the same name appears once; the one without a line
    // end at the end of the file is kept (as written: its numbers are in the
    // written form already), and gets its line feed; the line
    // feed inside an info text stays inside its entry (as a blank, so the
    // lookup cannot mistake it).
    EXPECT_EQ(read(path), expect);
    EXPECT_EQ(names("vad", 4), std::vector<std::string>{"Vaduz"});
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    ml_stats st;
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 0);
}

TEST_F(SearchIndex, RebuildSortsAcrossChunkBorders) {
    // More than one read chunk of entries, written in reverse order.
    std::string raw;
    int n = 0;
    while (raw.size() < static_cast<size_t>(MAP_SEARCH_CHUNK) + 500000) {
        char name[32];
        snprintf(name, sizeof name, "Name %07d with a tail", 999999 - n);
        raw += entry(name, "x", n + 1, 1.5, 2.5);
        n++;
    }
    write(path, raw);
    ASSERT_EQ(map_search_sort(), n);
    std::string out = read(path);
    EXPECT_EQ(out.size(), raw.size());
    std::vector<std::string> got;
    for (size_t p = 0; p < out.size();) {
        got.emplace_back(out.c_str() + p);
        p = out.find('\n', p) + 1;
    }
    ASSERT_EQ(static_cast<int>(got.size()), n);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(names("Name 0999999", 2), std::vector<std::string>{"Name 0999999 with a tail"});
}

TEST_F(SearchIndex, SortMatchesAReferenceOrderOnRandomNames) {
    std::mt19937 rng(11);
    std::vector<std::string> all;
    for (int i = 0; i < 2000; i++) {
        std::string s;
        int len = static_cast<int>(rng() % 12);
        for (int k = 0; k < len; k++)
            s += "aAbB_zZ\xc3\xa9"[rng() % 9]; // few letters: many equal prefixes and equal names
        all.push_back(s);
        map_search_add("", s.c_str(), i + 1, 0, 0);
    }
    ASSERT_EQ(map_search_sort(), 2000);
    std::string out = read(path);
    std::vector<std::string> got;
    for (size_t p = 0; p < out.size(); p = out.find('\n', p) + 1)
        got.emplace_back(out.c_str() + p);
    auto less = [](const std::string &a, const std::string &b) { return map_search_cmp(a.c_str(), b.c_str()) < 0; };
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), less));
    // The same names in the same order, up to the order of names that only
    // differ in case.
    std::sort(all.begin(), all.end(), less);
    auto fold = [](std::vector<std::string> v) {
        for (auto &s : v)
            for (auto &c : s)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return v;
    };
    EXPECT_EQ(fold(got), fold(all));
}

// The whole order of the rebuild: folded names, then ids, then the order of
// the file, so that of repeated entries (one name and id) the first in the
// file is the one kept, whatever its info text or position. The names share
// long prefixes (past the sixteen bytes of the sort key, past the 64 bytes
// the radix sort looks at), end inside one another and differ in case only.
TEST_F(SearchIndex, RebuildOrdersByFoldedNameThenIdThenFilePlace) {
    std::mt19937 rng(5);
    const std::string prefixes[] = {"", "Rue de la ", "Boulevard of the Abc", std::string(70, 'x'), "R"};
    const char *infos[] = {"street", "village, Vaduz", "pharmacy"};
    struct row {
        std::string name, info;
        long long id;
        float lon;
        int place;
    };
    std::vector<row> rows;
    std::string raw;
    for (int i = 0; i < 4000; i++) {
        row r{prefixes[rng() % 5], infos[rng() % 3], static_cast<long long>(rng() % 40), 0.5f + (rng() % 9) * 0.25f, i};
        int len = static_cast<int>(rng() % 5);
        for (int k = 0; k < len; k++)
            r.name += "aAbX \xc3\xa9"[rng() % 7];
        char buf[MAP_SEARCH_WRITELEN];
        raw.append(buf,
                   static_cast<size_t>(map_search_format(buf, r.info.c_str(), r.name.c_str(), r.id, r.lon, 47.0f)));
        rows.push_back(r);
    }
    write(path, raw);
    std::stable_sort(rows.begin(), rows.end(), [](const row &a, const row &b) {
        int c = map_search_cmp(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.id < b.id;
    });
    std::string expect;
    int kept = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const row &r = rows[i];
        if (i > 0 && r.id == rows[i - 1].id && map_search_cmp(r.name.c_str(), rows[i - 1].name.c_str()) == 0)
            continue;
        char buf[MAP_SEARCH_WRITELEN];
        expect.append(buf,
                      static_cast<size_t>(map_search_format(buf, r.info.c_str(), r.name.c_str(), r.id, r.lon, 47.0f)));
        kept++;
    }
    ASSERT_LT(kept, 4000);
    EXPECT_EQ(map_search_sort(), kept);
    EXPECT_TRUE(read(path) == expect);
}

TEST_F(SearchIndex, ReadposFindsTheEntryContainingAnyPosition) {
    std::string a = entry("Alpha", "", 1, 1, 1);
    std::string longname(3000, 'L'); // a foreign entry longer than the read window
    std::string b = entry(longname, "info", 2, 2, 2);
    std::string c = entry("Gamma", "", 3, 3, 3, "");
    write(path, a + b + c);
    map_search_open();
    struct {
        int64_t pos;
        int64_t start;
        int len;
        int64_t id;
    } rows[] = {
        {0,                                             0,                                         static_cast<int>(a.size()), 1},
        {static_cast<int64_t>(a.size() - 1),            0,                                         static_cast<int>(a.size()), 1}, // its line feed
        {static_cast<int64_t>(a.size()),                static_cast<int64_t>(a.size()),            static_cast<int>(b.size()), 2},
        {static_cast<int64_t>(a.size() + 2900),         static_cast<int64_t>(a.size()),            static_cast<int>(b.size()), 2},
        {static_cast<int64_t>(a.size() + b.size() + 2), static_cast<int64_t>(a.size() + b.size()),
         static_cast<int>(c.size()),                                                                                           3}, // last entry without a line feed
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.pos);
        map_searchentry e;
        int len = 0;
        EXPECT_EQ(maps_readpos(r.pos, &e, &len), r.start);
        EXPECT_EQ(len, r.len);
        EXPECT_EQ(e.id, r.id);
        EXPECT_LT(strlen(e.name), static_cast<size_t>(MAP_SEARCH_TEXTLEN));
    }
    map_searchentry e;
    int len;
    EXPECT_EQ(maps_readpos(static_cast<int64_t>(a.size() + b.size() + c.size()), &e, &len), -1);
    map_search_init();
    EXPECT_EQ(maps_readpos(0, &e, &len), -1); // not open
}

TEST_F(SearchIndex, TextsThatDoNotFitAreCutWholeEntriesStay) {
    std::string name = "Rue \"de\" l'\xc3\x89glise\n";
    while (name.size() < 200)
        name += "\xc3\xa9"; // two-byte characters, so a cut could split one
    std::string info = std::string(150, 'i');
    char buf[MAP_SEARCH_WRITELEN];
    int len = map_search_format(buf, info.c_str(), name.c_str(), 123456789012LL, -122.30258f, 37.80615f);
    ASSERT_LE(len, MAP_SEARCH_WRITELEN);
    ASSERT_EQ(buf[len - 1], '\n');
    EXPECT_EQ(std::count(buf, buf + len, '\n'), 1);
    map_searchentry e;
    ASSERT_EQ(map_search_line2data(&e, buf, buf + len - 1), 1);
    EXPECT_EQ(e.id, 123456789012LL);
    EXPECT_FLOAT_EQ(e.pos.lon, -122.30258f);
    EXPECT_EQ(std::string(e.name).rfind("Rue \"de\" l'\xc3\x89glise ", 0), 0u);
    // No character was split: the name ends with a whole two-byte sequence.
    size_t nl = strlen(e.name);
    EXPECT_EQ(static_cast<unsigned char>(e.name[nl - 2]), 0xc3);
    EXPECT_EQ(e.info[0], 0); // the info gave way first
    // Parsing keeps at most 127 characters of foreign overlong texts.
    std::string raw = entry(std::string(300, 'n'), std::string(300, 'f'), 5, 1, 2);
    ASSERT_EQ(map_search_line2data(&e, raw.data(), raw.data() + raw.size()), 1);
    EXPECT_EQ(strlen(e.name), 127u);
    EXPECT_EQ(strlen(e.info), 127u);
    EXPECT_EQ(e.id, 5);
    const char bad[] = "name\0info\0x 1 2";
    EXPECT_EQ(map_search_line2data(&e, bad, bad + sizeof bad - 1), 0);
    EXPECT_STREQ(e.name, "name");
}

// The entry a rebuild writes for one raw entry: parsed and formatted anew.
std::string reformatted(const std::string &raw) {
    map_searchentry e;
    size_t end = raw.find_last_not_of("\r\n") + 1;
    map_search_line2data(&e, raw.data(), raw.data() + end);
    char buf[MAP_SEARCH_WRITELEN];
    int n = map_search_format(buf, e.info, e.name, e.id, e.pos.lon, e.pos.lat);
    return std::string(buf, static_cast<size_t>(n));
}

TEST_F(SearchIndex, RebuildCopiesCanonicalEntriesAndRewritesOthers) {
    std::string z(1, '\0');
    struct row {
        const char *why;
        std::string raw;
        bool copied; // written byte for byte as it was
    };
    const row rows[] = {
        {"as the importer writes it",     "Monte-Carlo" + z + "suburb" + z + "1234567 7.416754 43.739681\n", true                         },
        {"negative numbers",              "A" + z + z + "-5 -0.500000 -122.302582\n",                        true                         },
        {"zeros",                         "B" + z + z + "0 0.000000 0.000000\n",                             true                         },
        {"a longest entry",               std::string(100,                                                   'n') + z + std::string(6,      'i') + z + "1 1.000000 2.000000\n", true},
 // Six decimals that no float prints: they read as the same float as
  // the digits of a new formatting, so they are kept as written.
        {"six decimals of no float",                           "K" + z + z + "15 179.123456 -89.999999\n",                                                                                            true                                                                                               },
        {"longer than one write",                           std::string(100, 'n') + z + std::string(7,'i') + z + "1 1.000000 2.000000\n", false},
        {"minus zero id",       "C" + z + z + "-0 1.000000 2.000000\n",                                      false                                                                                                                                                     },
        {"leading zeros",                 "D" + z + z + "007 01.000000 2.000000\n",                                      false                        },
        {"two decimals",                 "E" + z + z + "8 7.42 43.73\n",                          false            },
        {"seven decimals",                  "F" + z + z + "9 7.4167540 43.739683\n",                                     false                                   },
        {"two blanks",                "G" + z + z + "10  7.416754 43.739683\n",                         false            },
        {"carriage return and line feed",                    "H" + z + z + "11 7.416754 43.739683\r\n",                              false                             },
        {"line feed in the info", "I" + z + "a\nb" + z + "12 7.416754 43.739683\n",      false},
        {"name longer than a field",         std::string(140,                          'm') + z + z + "13 1.000000 2.000000\n",                                             false},
        {"trailing blank",      "J" + z + z + "14 7.416754 43.739683 \n",                                                false            },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        map_search_reset();
        write(path, r.raw);
        ASSERT_EQ(map_search_sort(), 1);
        std::string out = read(path);
        std::string ref = reformatted(r.raw);
        if (!r.copied) {
            EXPECT_EQ(out, ref);
            EXPECT_NE(out, r.raw);
            continue;
        }
        EXPECT_EQ(out, r.raw);
        // A copy holds what a new formatting would.
        map_searchentry a, b;
        ASSERT_EQ(map_search_line2data(&a, out.data(), out.data() + out.size() - 1), 1);
        ASSERT_EQ(map_search_line2data(&b, ref.data(), ref.data() + ref.size() - 1), 1);
        EXPECT_STREQ(a.name, b.name);
        EXPECT_STREQ(a.info, b.info);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.pos.lon, b.pos.lon);
        EXPECT_EQ(a.pos.lat, b.pos.lat);
    }
}

TEST_F(SearchIndex, LastEntryWithoutLineFeedIsKeptAlsoAtAChunkEnd) {
    // The file ends without a line feed exactly where the first read chunk ends.
    std::string raw;
    int n = 0;
    std::string z(1, '\0');
    while (raw.size() < static_cast<size_t>(MAP_SEARCH_CHUNK) - 200)
        raw += entry("Name " + std::to_string(n), "x", n + 1, 1.5, 2.5), n++;
    std::string tail_nums = " 99999 1.500000 2.500000";
    std::string last = std::string("Zz") + std::string(MAP_SEARCH_CHUNK - raw.size() - 5 - tail_nums.size(), 'z');
    raw += last + z + "y" + z + tail_nums;
    ASSERT_EQ(raw.size(), static_cast<size_t>(MAP_SEARCH_CHUNK));
    write(path, raw);
    ASSERT_EQ(map_search_sort(), n + 1);
    std::string out = read(path);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(names("Zz", 2).size(), 1u);
}

TEST_F(SearchIndex, FileWithoutAValidEntryIsNotRewritten) {
    std::mt19937 rng(5);
    std::string random(20000, '\0');
    for (char &c : random)
        c = static_cast<char>("\0\n\r ab1.-"[rng() % 10] + (rng() % 4 == 0 ? rng() % 200 : 0));
    std::string index;
    for (int i = 0; i < 50; i++)
        index += entry("Place " + std::to_string(i), "town", i + 1, 9.5, 47.1);
    std::string spaces = index, letters = index;
    std::replace(spaces.begin(), spaces.end(), '\n', ' ');
    std::replace(letters.begin(), letters.end(), '\n', 'X');
    for (const std::string *bytes : {&random, &spaces, &letters}) {
        map_search_reset();
        write(path, *bytes);
        EXPECT_EQ(map_search_sort(), MAP_SEARCH_NOENTRY);
        EXPECT_TRUE(read(path) == *bytes);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        EXPECT_EQ(app_status, 0);
    }
    // One valid entry among the bytes is enough to rebuild.
    write(path, letters + "\n" + entry("Vaduz", "", 1, 9.5, 47.1));
    EXPECT_EQ(map_search_sort(), 2);
}

TEST_F(SearchIndex, NonRegularIndexIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    alarm(20); // a lookup that waits for a writer would hang here
    EXPECT_EQ(names("a", 4).size(), 0u);
    EXPECT_LE(map_search_fd, 0);
    EXPECT_EQ(map_search_sort(), -1);
    EXPECT_EQ(map_search_add("", "x", 1, 0, 0), 0);
    alarm(0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(path.c_str());
}

TEST_F(SearchIndex, LookupsOpenTheIndexReadOnly) {
    write(path, entry("Vaduz", "town", 1, 9.5, 47.1));
    ASSERT_EQ(names("va", 4).size(), 1u);
    auto access_mode = []() {
        std::string info = "/proc/self/fdinfo/" + std::to_string(map_search_fd);
        FILE *f = fopen(info.c_str(), "r");
        if (!f)
            return -1;
        char line[128];
        int mode = -1;
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "flags:", 6) == 0)
                mode = static_cast<int>(strtol(line + 6, nullptr, 8)) & O_ACCMODE;
        fclose(f);
        return mode;
    };
    EXPECT_EQ(access_mode(), O_RDONLY);
    // An append reopens it for writing.
    ASSERT_EQ(map_search_add("", "Vaduz Nord", 2, 9.5f, 47.2f), 1);
    EXPECT_EQ(access_mode(), O_RDWR);
    EXPECT_EQ(names("vaduz", 4).size(), 2u);
}

TEST_F(SearchIndex, MissingAndEmptyIndex) {
    EXPECT_EQ(map_search_sort(), -1); // nothing to rebuild, nothing created
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(app_status, 0);
    EXPECT_EQ(names("a", 4).size(), 0u); // the first search creates it empty
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(map_search_sort(), 0);
    map_search_disabled = 1;
    EXPECT_EQ(map_search_add("", "x", 1, 0, 0), 0);
    map_search_disabled = 0;
}

} // namespace
