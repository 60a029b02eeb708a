// The name index at a million entries: the rebuild against
// `LC_ALL=C sort -f --parallel=1` of the same file (x_sort), and the latency of
// one lookup against one 2 KB read of the same file at a random place
// (x_pread_2k). The entries are made-up street names with house-style
// suffixes, written by map_search_add's formatter.
//
// The driver's search (BM_find_name, BM_find_address): whole names and
// "street number" queries taken from the index at random, against a whole
// `look -f` process for the query's longest word on the sorted keys file
// (x_look), with the sizes of the three files (idx_MB, keys_MB, addr_MB) and
// two ratios: all three files to the index alone (x_index) and all three to
// the files without the addresses and their keys (x_addr). With
// TORVANEL_BENCH_SEARCH_DIR set to a data directory (the import of a scale
// extract, bench/make_scale_extracts.py) it runs on that index; without, on
// the million made-up names.
#include "app/app_config.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "search/search.h"
#include "search/search_find.h"
#include "search/search_fold.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
// This is both the number of lines written and the count BM_rebuild expects back from
// map_search_sort, so an index that loses a single entry stops the benchmark.
constexpr int ENTRIES = 1000000;

// The process id keeps two runs at the same time in separate directories; main deletes the whole
// tree at the end.
fs::path dir() {
    static fs::path d = fs::temp_directory_path() / ("tv_bench_search_" + std::to_string(getpid()));
    return d;
}

// Filled only while unsorted() generates the file. BM_lookup draws its queries from here, so
// unsorted() has to run first: on an empty list its modulo would divide by zero.
std::vector<std::string> &names() {
    static std::vector<std::string> v;
    return v;
}

// The unsorted index file, made once.
fs::path unsorted() {
    fs::path p = dir() / "unsorted.mapidx";
    if (fs::exists(p))
        return p;
    fs::create_directories(dir());
    const char *first[] = {"Rue", "Avenue", "Boulevard", "Chemin", "Impasse", "Allée", "Place", "Quai",  "Route",
                           "Via", "Strada", "Calle",     "Street", "Road",    "Lane",  "Weg",   "Gasse", "Straße"};
    const char *second[] = {"de la", "du", "des", "of the", "di", "am", "an der", "", "Saint", "Grande"};
    std::mt19937 rng(42);
    std::string text;
    char buf[MAP_SEARCH_WRITELEN];
    for (int i = 0; i < ENTRIES; i++) {
        std::string n = std::string(first[rng() % 18]) + " " + second[rng() % 10] + " ";
        int len = 4 + static_cast<int>(rng() % 10);
        n += static_cast<char>('A' + rng() % 26);
        for (int k = 1; k < len; k++)
            n += static_cast<char>('a' + rng() % 26);
        names().push_back(n);
        int l = map_search_format(buf, "street, Town", n.c_str(), 1000000 + i, 7.4f + (rng() % 1000) / 1e4f,
                                  43.7f + (rng() % 1000) / 1e4f);
        text.append(buf, static_cast<size_t>(l));
    }
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return p;
}

void use_data_dir() {
    // config_reset empties the override directories, so it has to come before config_set_override,
    // and config_init after both.
    config_reset();
    ml_reset();
    map_search_reset();
    config_set_override((dir() / "cfg").c_str(), (dir() / "data").c_str(), (dir() / "log").c_str());
    config_init();
    // config_dirs_init creates the config and log directories but not this one, and the index is
    // copied into it.
    fs::create_directories(dir() / "data");
}

void BM_rebuild(benchmark::State &state) {
    fs::path src = unsorted();
    use_data_dir();
    fs::path idx = dir() / "data" / "search.mapidx";
    std::string ref =
        "LC_ALL=C sort -f --parallel=1 -o '" + (dir() / "sorted.txt").string() + "' '" + src.string() + "'";
    double sum_ours = 0, sum_ref = 0;
    for (auto _ : state) {
        fs::copy_file(src, idx, fs::copy_options::overwrite_existing);
        auto t0 = clock_type::now();
        int n = map_search_sort();
        double a = std::chrono::duration<double>(clock_type::now() - t0).count();
        t0 = clock_type::now();
        int rc = system(ref.c_str());
        double b = std::chrono::duration<double>(clock_type::now() - t0).count();
        if (n != ENTRIES || rc != 0) {
            state.SkipWithError("rebuild or sort failed");
            break;
        }
        sum_ours += a;
        sum_ref += b;
        state.SetIterationTime(a);
    }
    if (sum_ref > 0)
        state.counters["x_sort"] = sum_ours / sum_ref;
}

void BM_lookup(benchmark::State &state) {
    unsorted();
    use_data_dir();
    fs::path idx = dir() / "data" / "search.mapidx";
    if (!fs::exists(idx) || fs::file_size(idx) < 1000) {
        fs::copy_file(unsorted(), idx, fs::copy_options::overwrite_existing);
        map_search_sort();
    }
    std::mt19937 rng(7);
    std::vector<map_searchentry> res(MAP_SEARCH_RESULTS);
    int found = 0;
    auto t0 = clock_type::now();
    for (auto _ : state) {
        const std::string &n = names()[rng() % names().size()];
        found += map_search(n.c_str(), res.data(), MAP_SEARCH_RESULTS) > 0;
    }
    double per =
        std::chrono::duration<double>(clock_type::now() - t0).count() / static_cast<double>(state.iterations());
    // The reference: one 2 KB read at a random place of the same file.
    int fd = open(idx.c_str(), O_RDONLY);
    off_t size = static_cast<off_t>(fs::file_size(idx));
    char buf[2048];
    double best = 1e9;
    for (int r = 0; r < 5; r++) {
        auto t1 = clock_type::now();
        for (int i = 0; i < 10000; i++)
            benchmark::DoNotOptimize(
                pread(fd, buf, sizeof buf, static_cast<off_t>(rng() % static_cast<unsigned>(size - 2048))));
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t1).count() / 10000);
    }
    close(fd);
    state.counters["x_pread_2k"] = per / best;
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    map_search_init();
}
// The data directory of the driver's search, with its keys built.
fs::path find_dir() {
    if (const char *d = getenv("TORVANEL_BENCH_SEARCH_DIR"))
        return d;
    fs::path d = dir() / "find";
    if (!fs::exists(d / "search.mapkeys")) {
        fs::create_directories(d);
        fs::copy_file(unsorted(), d / "search.mapidx", fs::copy_options::overwrite_existing);
        config_set_override((dir() / "cfg").c_str(), d.c_str(), (dir() / "log").c_str());
        config_init();
        map_search_sort();
        map_search_init();
    }
    return d;
}

// Lines of a file, each from its start to its line feed.
std::vector<std::string> lines_of(const fs::path &p) {
    std::vector<std::string> v;
    FILE *f = fopen(p.c_str(), "rb");
    if (!f)
        return v;
    std::string cur;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c == '\n') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    fclose(f);
    return v;
}

// Queries: names of index entries, or "street number" of address lines.
std::vector<std::string> queries(const fs::path &d, bool addresses, int n) {
    std::vector<std::string> all = lines_of(d / (addresses ? "search.mapaddr" : "search.mapidx"));
    std::vector<std::string> out;
    std::mt19937 rng(5);
    for (int i = 0; i < 50 * n && static_cast<int>(out.size()) < n && !all.empty(); i++) {
        const std::string &l = all[rng() % all.size()];
        std::string name = l.substr(0, l.find('\0'));
        if (!addresses) {
            out.push_back(name);
            continue;
        }
        size_t t = l.find('\t');
        if (t == std::string::npos)
            continue;
        std::string num = l.substr(t + 1, l.find(',', t) - t - 1);
        if (!num.empty() && num[0] >= '0' && num[0] <= '9' && num.find(' ') == std::string::npos)
            out.push_back(name + " " + num);
    }
    return out;
}

// The longest folded word of a query: what the keys are searched for.
std::string longest_word(const std::string &q) {
    char f[SEARCH_QUERY_MAX];
    search_fold(q.c_str(), q.size(), f, sizeof f);
    search_word w[SEARCH_FOLD_WORDS_MAX];
    int n = search_fold_words(f, w, SEARCH_FOLD_WORDS_MAX);
    std::string best;
    for (int i = 0; i < n; i++)
        if (w[i].len > static_cast<int>(best.size()) && !std::isdigit(static_cast<unsigned char>(w[i].p[0])))
            best.assign(w[i].p, static_cast<size_t>(w[i].len));
    return best;
}

void find_bench(benchmark::State &state, bool addresses) {
    fs::path d = find_dir();
    config_reset();
    ml_reset();
    map_search_reset();
    config_set_override((dir() / "cfg").c_str(), d.c_str(), (dir() / "log").c_str());
    config_init();
    std::vector<std::string> qs = queries(d, addresses, 1000);
    if (qs.empty()) {
        state.SkipWithError("no queries in the index");
        return;
    }
    std::vector<search_hit> hits(MAP_SEARCH_RESULTS);
    map_pos near{7.42f, 43.73f};
    size_t k = 0;
    long found = 0;
    auto t0 = clock_type::now();
    for (auto _ : state) {
        const std::string &q = qs[k++ % qs.size()];
        found += search_find(q.c_str(), &near, hits.data(), MAP_SEARCH_RESULTS) > 0;
    }
    double per =
        std::chrono::duration<double>(clock_type::now() - t0).count() / static_cast<double>(state.iterations());
    // The reference: a whole look -f process for the same words.
    std::string keys = (d / "search.mapkeys").string();
    double look = 0;
    int runs = 0;
    for (size_t i = 0; i < qs.size() && runs < 100; i++) {
        std::string w = longest_word(qs[i]);
        if (w.empty() || w.find('\'') != std::string::npos)
            continue;
        std::string cmd = "look -f '" + w + "' '" + keys + "' > /dev/null";
        auto t1 = clock_type::now();
        int rc = system(cmd.c_str());
        if (rc < 0 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1)
            break; // look missing or failing (1 only says it found nothing)
        look += std::chrono::duration<double>(clock_type::now() - t1).count();
        runs++;
    }
    auto bytes = [&](const char *f) { return fs::exists(d / f) ? static_cast<double>(fs::file_size(d / f)) : 0.0; };
    double idx = bytes("search.mapidx"), keysb = bytes("search.mapkeys"), addr = bytes("search.mapaddr");
    // The key lines that point into the address file.
    double addr_keys = 0;
    for (const std::string &l : lines_of(d / "search.mapkeys")) {
        size_t t = l.find('\t');
        if (t != std::string::npos && t + 1 < l.size() && l[t + 1] >= 'a' && ((l[t + 1] - 'a') & 1))
            addr_keys += static_cast<double>(l.size() + 1);
    }
    state.counters["us_query"] = per * 1e6;
    if (runs)
        state.counters["x_look"] = per / (look / runs);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["idx_MB"] = idx / 1e6;
    state.counters["keys_MB"] = keysb / 1e6;
    state.counters["addr_MB"] = addr / 1e6;
    state.counters["x_index"] = (idx + keysb + addr) / idx;
    state.counters["x_addr"] = (idx + keysb + addr) / (idx + keysb - addr_keys);
    map_search_init();
}

void BM_find_name(benchmark::State &state) {
    find_bench(state, false);
}
void BM_find_address(benchmark::State &state) {
    find_bench(state, true);
}
} // namespace

BENCHMARK(BM_find_name)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_find_address)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rebuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir());
    return 0;
}
