// Import throughput: `torvanel import` of an extract against `osmium cat` of
// the same file to OPL, both as whole processes pinned to the same cores
// (TORVANEL_BENCH_CORES, default 2, through taskset), alternated in the same
// run. x_osmium_cat is the summed import time over the summed reference time.
//
// The extract is the sample (data/sample/monaco.osm.pbf); TORVANEL_BENCH_OSM
// names other files (separated by ':'). bench/import_scale.py measures
// larger inputs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::vector<std::string> inputs() {
    std::vector<std::string> v{std::string(TORVANEL_SOURCE_DIR) + "/data/sample/monaco.osm.pbf"};
    if (const char *env = getenv("TORVANEL_BENCH_OSM")) {
        std::string s = env;
        for (size_t p = 0; p <= s.size();) {
            size_t e = s.find(':', p);
            if (e == std::string::npos)
                e = s.size();
            if (e > p)
                v.push_back(s.substr(p, e - p));
            p = e + 1;
        }
    }
    return v;
}

double run_seconds(const std::string &cmd) {
    auto t0 = clock_type::now();
    int rc = system(cmd.c_str());
    double t = std::chrono::duration<double>(clock_type::now() - t0).count();
    return rc == 0 ? t : -1;
}

void BM_import(benchmark::State &state) {
    std::string in = inputs()[static_cast<size_t>(state.range(0))];
    fs::path tmp = fs::temp_directory_path() / ("tv_bench_import_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::string q = "'" + in + "'";
    const char *cores_env = getenv("TORVANEL_BENCH_CORES");
    int cores = cores_env ? std::max(1, atoi(cores_env)) : 2;
    std::string pin = "taskset -c 0-" + std::to_string(cores - 1) + " ";
    std::string ours = pin + std::string(TORVANEL_BINARY) + " import --quiet " + q + " --out '" +
                       (tmp / "map").string() + "' --config-dir '" + (tmp / "cfg").string() + "' --log-dir '" +
                       (tmp / "log").string() + "' >/dev/null";
    std::string ref = pin + "osmium cat -O -f opl -o '" + (tmp / "out.opl").string() + "' " + q + " 2>/dev/null";
    double sum_ours = 0, sum_ref = 0;
    for (auto _ : state) {
        double a = run_seconds(ours), b = run_seconds(ref);
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "import failed" : "osmium cat failed (osmium-tool installed?)");
            break;
        }
        sum_ours += a;
        sum_ref += b;
        state.SetIterationTime(a);
    }
    fs::remove_all(tmp);
    state.SetLabel(fs::path(in).filename().string() + ", " + std::to_string(cores) + " cores");
    if (sum_ref > 0)
        state.counters["x_osmium_cat"] = sum_ours / sum_ref;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(in)));
}

void all_inputs(benchmark::internal::Benchmark *b) {
    for (size_t i = 0; i < inputs().size(); i++)
        b->Arg(static_cast<int>(i));
}
} // namespace

BENCHMARK(BM_import)->Apply(all_inputs)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
