// `torvanel search PREFIX` and `torvanel index rebuild`.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "search/search.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// Answers prefix queries against the on-disk name index and rebuilds that index, printing JSON on
// stdout and failures on stderr. The option parser fills the variables here and then runs one
// callback. Each callback first passes its own directories to tools_start, then has index_present
// fetch and test the index path, and only then calls the search library. Both finish their index
// work with map_search_init.
tool_dirs search_dirs;
tool_dirs rebuild_dirs;
std::string search_prefix;
int search_max = MAP_SEARCH_RESULTS;
constexpr int SEARCH_MAX_LIMIT = 100000;

// The command only reads: a missing index is reported, not created.
bool index_present(char *path, int size) {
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

void run_search() {
    tools_start(search_dirs);
    char path[MAP_SEARCH_PATHLEN];
    if (!index_present(path, sizeof path))
        exit(1);
    // The limit sizes the result buffer below, and a negative number cast to size_t would become
    // enormous, so the range is tested before the allocation. A bad value exits with 2, a missing
    // index with 1.
    if (search_max < 1 || search_max > SEARCH_MAX_LIMIT) {
        fprintf(stderr, "torvanel: --max must be between 1 and %d\n", SEARCH_MAX_LIMIT);
        exit(2);
    }
    std::vector<map_searchentry> res(static_cast<size_t>(search_max));
    int n = map_search(search_prefix.c_str(), res.data(), search_max);
    for (int i = 0; i < n; i++) {
        std::string o = "{\"name\":";
        json_string(o, res[i].name);
        o += ",\"info\":";
        json_string(o, res[i].info);
        char buf[96];
        // The fixed text takes 21 characters and an id at most 20, which leaves 54 for the two
        // coordinates; -179.123456 takes 11.
        snprintf(buf, sizeof buf, ",\"id\":%lld,\"lon\":%.6f,\"lat\":%.6f}", static_cast<long long>(res[i].id),
                 static_cast<double>(res[i].pos.lon), static_cast<double>(res[i].pos.lat));
        o += buf;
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
    // Called before the result is looked at, because the exits below would skip it.
    map_search_init();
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
    CLI::App *search = app.add_subcommand("search", "find names in the name index that begin with PREFIX");
    tools_add_dir_options(search, &search_dirs);
    search->add_option("--max", search_max, "largest number of results (default 32)");
    search->add_option("PREFIX", search_prefix, "beginning of the name, case-insensitive")->required();
    search->callback(run_search);

    CLI::App *index = app.add_subcommand("index", "maintain the name index");
    index->require_subcommand(1);
    CLI::App *rebuild = index->add_subcommand("rebuild", "sort the name index and drop repeated entries");
    tools_add_dir_options(rebuild, &rebuild_dirs);
    rebuild->callback(run_rebuild);
}
