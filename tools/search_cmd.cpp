// `torvanel search QUERY` and `torvanel index rebuild`.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "search/search.h"
#include "search/search_find.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Looks up names in the name index, or sorts that index anew, and prints JSON: one line per hit,
// or one line with the entry count. CLI11 writes the options into these variables and then calls
// run_search() or run_rebuild(). Both start the tool environment first and then ask
// index_present() for the index path, ending the process if there is no regular file. Exit code 1
// stands for a missing or unusable index, 2 for a bad option or a refused search.
tool_dirs search_dirs;
tool_dirs rebuild_dirs;
std::string search_prefix;
int search_max = MAP_SEARCH_RESULTS;
std::string search_near;

// The command only reads: a missing index is reported, not created.
bool index_present(char *path, int size) {
    // The path is filled in before the tests, so the caller can go on using it in its own
    // messages, as run_rebuild() does.
    map_search_get_filename(path, size);
    struct stat *st = file_exist(path);
    if (!st) {
        fprintf(stderr, "torvanel: no name index at %s\n", path);
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        fprintf(stderr, "torvanel: %s is not a regular file\n", path);
        return false;
    }
    return true;
}

// "LON,LAT" in degrees.
bool parse_near(const std::string &s, map_pos *p) {
    double lon = 0, lat = 0;
    int used = 0;
    // %n stores how many characters were read, so trailing text is refused: "13.4,52.5" reads 9 of
    // 9, while "13.4,52.5x" reads 9 of 10 and fails.
    if (sscanf(s.c_str(), "%lf,%lf%n", &lon, &lat, &used) != 2 || used != static_cast<int>(s.size()))
        return false;
    // Written as a negated range because sscanf also accepts "nan": comparisons with NaN are
    // false, so the negation refuses it.
    if (!(lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90))
        return false;
    *p = map_pos{static_cast<float>(lon), static_cast<float>(lat)};
    return true;
}

void run_search() {
    tools_start(search_dirs);
    char path[MAP_SEARCH_PATHLEN];
    if (!index_present(path, sizeof path))
        exit(1);
    // Must come before the vector is made: a negative count cast to size_t would ask for an
    // enormous allocation.
    if (search_max < 1 || search_max > SEARCH_CANDIDATES_MAX) {
        fprintf(stderr, "torvanel: --max must be between 1 and %d\n", SEARCH_CANDIDATES_MAX);
        exit(2);
    }
    // 0,0 is a real position, so it cannot mean "not given". search_find() gets a null pointer
    // instead when --near is absent.
    map_pos near{0, 0};
    if (!search_near.empty() && !parse_near(search_near, &near)) {
        fprintf(stderr, "torvanel: --near wants LON,LAT in degrees: %s\n", search_near.c_str());
        exit(2);
    }
    std::vector<search_hit> res(static_cast<size_t>(search_max));
    const char *why = nullptr;
    int n = search_find(search_prefix.c_str(), search_near.empty() ? nullptr : &near, res.data(), search_max, &why);
    // An empty result is no error: with "nothing found" the command prints nothing and goes on to
    // end normally. Another reason with no hits is reported and gives exit code 2. The comparison
    // is by text, so it depends on the exact wording set in search_find().
    if (n == 0 && why && strcmp(why, "nothing found")) {
        fprintf(stderr, "torvanel: search: %s\n", why);
        exit(2);
    }
    for (int i = 0; i < n; i++) {
        const search_hit &h = res[static_cast<size_t>(i)];
        std::string o = "{\"name\":";
        json_string(o, h.e.name);
        o += ",\"kind\":";
        json_string(o, h.kind);
        o += ",\"town\":";
        json_string(o, h.town);
        // The key is left out for an empty note, unlike the town and info keys, which are always
        // written.
        if (h.note[0]) {
            o += ",\"note\":";
            json_string(o, h.note);
        }
        o += ",\"info\":";
        json_string(o, h.e.info);
        char buf[128];
        snprintf(buf, sizeof buf, ",\"id\":%lld,\"lon\":%.6f,\"lat\":%.6f", static_cast<long long>(h.e.id),
                 static_cast<double>(h.e.pos.lon), static_cast<double>(h.e.pos.lat));
        o += buf;
        // A distance has a meaning only with a reference point, so the key appears only with
        // --near.
        if (!search_near.empty()) {
            snprintf(buf, sizeof buf, ",\"km\":%.3f", static_cast<double>(h.dist_km));
            o += buf;
        }
        o += "}";
        puts(o.c_str());
    }
    map_search_init();
}

void run_rebuild() {
    tools_start(rebuild_dirs);
    char path[MAP_SEARCH_PATHLEN];
    if (!index_present(path, sizeof path))
        exit(1);
    int n = map_search_sort();
    map_search_init();
    // Tested before the general n < 0, so that an index without valid entries gets its own message
    // and the branch below takes the other failures.
    if (n == MAP_SEARCH_NOENTRY) {
        fprintf(stderr, "torvanel: %s holds no valid index entry; not rewritten\n", path);
        exit(1);
    }
    if (n < 0) {
        fprintf(stderr, "torvanel: cannot rebuild %s (left as it was)\n", path);
        exit(1);
    }
    printf("{\"entries\":%d}\n", n);
}
} // namespace

void tools_register_search(CLI::App &app) {
    CLI::App *search =
        app.add_subcommand("search", "find places, streets, addresses and POIs whose words begin with those of QUERY");
    tools_add_dir_options(search, &search_dirs);
    search->add_option("--max", search_max, "largest number of results (default 32)");
    search->add_option("--near", search_near, "LON,LAT: hits of one kind nearer to this point first");
    search
        ->add_option("QUERY", search_prefix,
                     "words of the name and its town in any order, case and accents ignored, and a house number")
        ->required();
    search->callback(run_search);

    CLI::App *index = app.add_subcommand("index", "maintain the name index");
    // Plain "torvanel index" is refused by CLI11: exactly one subcommand must follow.
    index->require_subcommand(1);
    CLI::App *rebuild = index->add_subcommand("rebuild", "sort the name index and drop repeated entries");
    tools_add_dir_options(rebuild, &rebuild_dirs);
    rebuild->callback(run_rebuild);
}
