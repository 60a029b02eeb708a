// The name index at a million entries: the rebuild against
// `LC_ALL=C sort -f --parallel=1` of the same file (x_sort), and the latency of
// one lookup against one 2 KB read of the same file at a random place
// (x_pread_2k). The entries are made-up street names with house-style
// suffixes, written by map_search_add's formatter.
#include "app/app_config.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "search/search.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
constexpr int ENTRIES = 1000000;

fs::path dir() {
    static fs::path d = fs::temp_directory_path() / ("tv_bench_search_" + std::to_string(getpid()));
    return d;
}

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
    config_reset();
    ml_reset();
    map_search_reset();
    config_set_override((dir() / "cfg").c_str(), (dir() / "data").c_str(), (dir() / "log").c_str());
    config_init();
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
} // namespace

BENCHMARK(BM_rebuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir());
    return 0;
}
