// Whole routing runs on 20 fixed pairs of road points per map, for the
// shortest and the fastest route, each beside Routino (`planetsplitter`, then
// `routino-router --profile=motorcar --shortest` or `--quickest` as a whole
// process per route) on the same pairs in the same run. Per pair: our run in
// process from a cold block cache (every cell read from its tile file
// again), our whole `torvanel route` process, Routino's process, and the
// lengths; then the time and length ratios and their medians. Every chain is
// also held against an exact search of the benchmark's own over the
// extract's roads with the same rules (route_check.h): the ratio of its cost
// (km, or s for the fastest) to the exact one, and the closed ways, barriers
// and banned turns it uses (the goal is none).
//
// Maps: the Monaco sample (data/sample, its tile file and extract), and
// Andorra when TORVANEL_BENCH_ANDORRA names its .osm.pbf (imported into a
// temporary directory with `torvanel import`); without it, or without
// Routino, the part is skipped with a message. TORVANEL_BENCH_ROUTE_TABLE=0
// leaves out the comparison and runs only the Google Benchmark part.
// TORVANEL_BENCH_ROUTE_EXTRACTS names more extracts (':'-separated) whose
// random road pairs are held against the exact search only.
#include "app/app_config.h"
#include "bench/guide_check.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "gps/gps.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "route_check.h"
#include "routing/guidance.h"
#include "routing/routing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
constexpr int REPEAT = 15; // runs per pair and side; the median is kept

struct route_pair {
    map_pos from, to;
};

// Road points (the middle point of a motorway, primary to tertiary or
// residential way of the imported map), drawn with a fixed seed; every pair
// is routable by both routers.
const route_pair monaco_pairs[20] = {
    {{7.415873f, 43.752247f}, {7.438116f, 43.749695f}},
    {{7.425013f, 43.737469f}, {7.412773f, 43.750866f}},
    {{7.427836f, 43.738377f}, {7.440333f, 43.750794f}},
    {{7.472784f, 43.759720f}, {7.453678f, 43.767479f}},
    {{7.410325f, 43.729084f}, {7.385171f, 43.749558f}},
    {{7.394840f, 43.740673f}, {7.380985f, 43.746674f}},
    {{7.434824f, 43.750488f}, {7.480910f, 43.764088f}},
    {{7.471627f, 43.766129f}, {7.369977f, 43.720142f}},
    {{7.451811f, 43.758999f}, {7.416863f, 43.738548f}},
    {{7.413121f, 43.751175f}, {7.476698f, 43.758480f}},
    {{7.462307f, 43.767170f}, {7.484723f, 43.762116f}},
    {{7.406562f, 43.724960f}, {7.467665f, 43.758804f}},
    {{7.350799f, 43.718777f}, {7.425029f, 43.739616f}},
    {{7.356376f, 43.748146f}, {7.412202f, 43.728142f}},
    {{7.418056f, 43.724644f}, {7.459034f, 43.761833f}},
    {{7.352333f, 43.733929f}, {7.427861f, 43.732914f}},
    {{7.447445f, 43.758480f}, {7.410758f, 43.727936f}},
    {{7.469163f, 43.766426f}, {7.415766f, 43.730412f}},
    {{7.432591f, 43.749023f}, {7.349527f, 43.733933f}},
    {{7.481988f, 43.760117f}, {7.376644f, 43.744972f}},
};
const route_pair andorra_pairs[20] = {
    {{1.531817f, 42.556065f}, {1.509153f, 42.545361f}},
    {{1.555138f, 42.517807f}, {1.492196f, 42.449959f}},
    {{1.494540f, 42.468872f}, {1.663898f, 42.583862f}},
    {{1.495315f, 42.490642f}, {1.543728f, 42.511551f}},
    {{1.487889f, 42.460735f}, {1.635928f, 42.578518f}},
    {{1.512679f, 42.548027f}, {1.477885f, 42.579620f}},
    {{1.488967f, 42.476215f}, {1.582907f, 42.534798f}},
    {{1.564898f, 42.525219f}, {1.495775f, 42.465015f}},
    {{1.517564f, 42.582375f}, {1.498867f, 42.494286f}},
    {{1.696172f, 42.551048f}, {1.577831f, 42.535934f}},
    {{1.491678f, 42.455269f}, {1.730897f, 42.542641f}},
    {{1.504086f, 42.458969f}, {1.515094f, 42.547878f}},
    {{1.494423f, 42.450012f}, {1.554689f, 42.518055f}},
    {{1.491613f, 42.448902f}, {1.513725f, 42.544735f}},
    {{1.499686f, 42.441475f}, {1.704753f, 42.542110f}},
    {{1.501204f, 42.497139f}, {1.531063f, 42.512848f}},
    {{1.566352f, 42.525921f}, {1.512416f, 42.501877f}},
    {{1.668493f, 42.590790f}, {1.507817f, 42.442101f}},
    {{1.532091f, 42.537807f}, {1.721182f, 42.540115f}},
    {{1.514150f, 42.505154f}, {1.498244f, 42.529934f}},
};

struct pair_result {
    double ours_ms, proc_ms, routino_ms;
    double ours_km, routino_km;
    int state, expanded, peak;
    double turns_ms;    // making the turn-by-turn steps of the chain once more, after the run
    double exact_ratio; // the chain's km (s for the fastest) over the exact search's; -1 without one
    chain_faults faults;
};

gps_position held;
int64_t held_id;
uint16_t held_sid;
int peak_records;

int src_running() {
    return 1;
}
const gps_position *src_position() {
    return &held;
}
void src_onway(int64_t *id, uint16_t *sid) {
    *id = held_id;
    *sid = held_sid;
}
void count_records() {
    int n = 0;
    for (const ml_block &b : memory)
        if (b.pointer)
            n++;
    peak_records = std::max(peak_records, n);
}

// One routing run as torvanel route does it, from a cold block cache.
void our_run(const route_pair &p, bool count = false) {
    map_clear();
    const int mode = route_mode;
    routing_reset();
    route_mode = mode;
    memset(&held, 0, sizeof held);
    held.lon = p.from.lon;
    held.lat = p.from.lat;
    held.valid = 1;
    held_id = 0;
    held_sid = 0;
    route_findclosest(p.from, nullptr, nullptr, 0, &held_id, &held_sid);
    route_src = route_source{src_running, src_position, src_onway};
    route_pass_hook = count ? count_records : nullptr;
    route_run(p.to, 1);
}

// Runs argv with stdout into out (when given); the wall time in ms, -1 when it failed.
double run_process(const std::vector<std::string> &argv, std::string *out) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(fds[1]);
    std::string buf;
    char tmp[65536];
    ssize_t n;
    while ((n = read(fds[0], tmp, sizeof tmp)) > 0)
        buf.append(tmp, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    if (out)
        *out = buf;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::vector<std::string> routino_args(const fs::path &db, const route_pair &p, bool text, int mode) {
    char a[4][32];
    snprintf(a[0], sizeof a[0], "--lon1=%.6f", p.from.lon);
    snprintf(a[1], sizeof a[1], "--lat1=%.6f", p.from.lat);
    snprintf(a[2], sizeof a[2], "--lon2=%.6f", p.to.lon);
    snprintf(a[3], sizeof a[3], "--lat2=%.6f", p.to.lat);
    std::vector<std::string> v = {"routino-router",
                                  "--dir=" + db.string(),
                                  "--profiles=/usr/share/routino/profiles.xml",
                                  "--profile=motorcar",
                                  mode == ROUTE_MODE_FASTEST ? "--quickest" : "--shortest",
                                  a[0],
                                  a[1],
                                  a[2],
                                  a[3],
                                  "--quiet"};
    if (text) {
        v.push_back("--output-text-all");
        v.push_back("--output-stdout");
    } else {
        v.push_back("--output-none");
    }
    return v;
}

// The total distance (km) on the last line of Routino's all-points text.
double routino_length(const std::string &text) {
    size_t end = text.find_last_not_of("\n");
    if (end == std::string::npos)
        return -1;
    size_t start = text.rfind('\n', end);
    std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end - start);
    // Tab-separated: latitude, longitude, node (a "*" may follow its number),
    // type, segment km, segment min, total km, ...
    size_t pos = 0;
    for (int field = 0; field < 6; field++) {
        pos = line.find('\t', pos);
        if (pos == std::string::npos)
            return -1;
        pos++;
    }
    return atof(line.c_str() + pos);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool have_routino() {
    return run_process({"routino-router", "--version"}, nullptr) >= 0 || access("/usr/bin/routino-router", X_OK) == 0;
}

void use_data_dir(const fs::path &cfg, const fs::path &data) {
    config_set_override(cfg.c_str(), (data.string() + "/").c_str(), (cfg / "log").c_str());
    config_init();
    map_clear();
}

void bench_mode(const char *name, const fs::path &db, const fs::path &tiles, const route_pair *pairs,
                const fs::path &tmp, int mode, bool exact);

void bench_map(const char *name, const fs::path &pbf, const fs::path &tiles, const route_pair *pairs,
               const fs::path &tmp) {
    fs::path db = tmp / (std::string("routino_") + name);
    fs::create_directories(db);
    std::string ignored;
    if (run_process(
            {"planetsplitter", "--dir=" + db.string(), "--tagging=/usr/share/routino/tagging.xml", pbf.string()},
            &ignored) < 0) {
        fprintf(stderr, "bench_route: planetsplitter failed on %s, %s skipped\n", pbf.c_str(), name);
        return;
    }
    use_data_dir(tmp / "cfg", tiles);
    bool exact = exact_load(pbf.string());
    if (!exact)
        fprintf(stderr, "bench_route: %s cannot be read for the exact search\n", pbf.c_str());
    for (int mode : {ROUTE_MODE_SHORTEST, ROUTE_MODE_FASTEST})
        bench_mode(name, db, tiles, pairs, tmp, mode, exact);
}

void bench_mode(const char *name, const fs::path &db, const fs::path &tiles, const route_pair *pairs,
                const fs::path &tmp, int mode, bool exact) {
    route_mode = mode;
    std::vector<pair_result> res(20);
    for (int i = 0; i < 20; i++) {
        const route_pair &p = pairs[i];
        pair_result &r = res[i];
        std::string out;
        r.routino_km = run_process(routino_args(db, p, true, mode), &out) < 0 ? -1 : routino_length(out);
        std::vector<double> ours, proc, rout;
        char from[48], to[48];
        snprintf(from, sizeof from, "%.6f,%.6f", p.from.lon, p.from.lat);
        snprintf(to, sizeof to, "%.6f,%.6f", p.to.lon, p.to.lat);
        // Each side's runs back to back, so that one side's process does not
        // leave the other's caches cold.
        for (int k = 0; k < REPEAT; k++) {
            auto t0 = clock_type::now();
            our_run(p);
            ours.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        }
        for (int k = 0; k < REPEAT; k++)
            rout.push_back(run_process(routino_args(db, p, false, mode), nullptr));
        std::vector<std::string> cmd = {TORVANEL_BINARY, "route",        "--config-dir", (tmp / "cfg").string(),
                                        "--data-dir",    tiles.string(), "--log-dir",    (tmp / "cfg" / "log").string(),
                                        "--from",        from,           "--to",         to};
        if (mode == ROUTE_MODE_FASTEST)
            cmd.push_back("--fastest");
        for (int k = 0; k < REPEAT; k++)
            proc.push_back(run_process(cmd, nullptr));
        // One more run, untimed, with the live blocks counted on every pass.
        peak_records = 0;
        our_run(p, true);
        // The turns: the steps of the chain made again, with the chain's cells in the cache as
        // they are at the end of a run (the run itself makes them once when the chain stands).
        std::vector<double> turns;
        for (int k = 0; k < REPEAT && route->state == ROUTE_ONWAY; k++) {
            auto t0 = clock_type::now();
            guide_build_chain(&route->chain, MAP_HASH_F_LOAD);
            turns.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        }
        r.turns_ms = turns.empty() ? 0 : median(turns);
        r.ours_ms = median(ours);
        r.proc_ms = median(proc);
        r.routino_ms = median(rout);
        r.state = route->state;
        r.ours_km = route->state == ROUTE_ONWAY ? route->chain.len : -1;
        r.expanded = route->ways.cnt;
        r.peak = peak_records;
        r.exact_ratio = -1;
        r.faults = chain_faults{};
        if (exact && route->state == ROUTE_ONWAY) {
            exact_result x = exact_route(route->chain, mode == ROUTE_MODE_FASTEST);
            // The chain measured as the exact search measures, so that only the drive differs.
            double ours = exact_cost_of(route->chain, mode == ROUTE_MODE_FASTEST);
            double best = mode == ROUTE_MODE_FASTEST ? x.secs : x.km;
            r.exact_ratio = x.found && best > 0 ? ours / best : -1;
            r.faults = exact_check(route->chain);
        }
    }
    printf("\n%s, %s: %d runs per pair and side, medians in ms\n", name, route_mode_name(mode), REPEAT);
    printf("| pair | from | to | ours in process | torvanel route | Routino | time ratio | process ratio | ours km | "
           "Routino km | length ratio | expanded | peak blocks | turns share | to exact | closed, barriers, turns |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> tr, pr, lr, ts, xr;
    int peak = 0, faulty = 0, routed = 0;
    double worst = 0;
    for (int i = 0; i < 20; i++) {
        const pair_result &r = res[i];
        double t = r.ours_ms / r.routino_ms, q = r.proc_ms / r.routino_ms, l = r.ours_km / r.routino_km;
        tr.push_back(t);
        pr.push_back(q);
        lr.push_back(r.ours_km > 0 && r.routino_km > 0 ? l : 99.0);
        peak = std::max(peak, r.peak);
        double share = r.ours_ms > 0 ? r.turns_ms / r.ours_ms : 0;
        ts.push_back(share);
        if (r.exact_ratio > 0) {
            xr.push_back(r.exact_ratio);
            worst = std::max(worst, r.exact_ratio);
        }
        if (r.state == ROUTE_ONWAY) {
            routed++;
            faulty += r.faults.closed + r.faults.barrier + r.faults.turns > 0;
        }
        printf(
            "| %d | %.6f,%.6f | %.6f,%.6f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.3f | %d | %d | %.4f | "
            "%.4f | %d, %d, %d |\n",
            i + 1, pairs[i].from.lon, pairs[i].from.lat, pairs[i].to.lon, pairs[i].to.lat, r.ours_ms, r.proc_ms,
            r.routino_ms, t, q, r.ours_km, r.routino_km, l, r.expanded, r.peak, share, r.exact_ratio, r.faults.closed,
            r.faults.barrier, r.faults.turns);
    }
    printf("| median | | | | | | %.3f | %.3f | | | %.3f | | %d | %.4f | %.4f (worst %.4f) | %d of %d routes |\n",
           median(tr), median(pr), median(lr), peak, median(ts), median(xr), worst, faulty, routed);
    fflush(stdout);
}

// --- guidance: the steps of the runs against the extracts, drives that leave their route

void guide_route_one(map_pos from, map_pos to) {
    our_run(route_pair{from, to});
}

// The pairs as the guidance check takes them.
std::vector<guide_pair> guide_pairs(const route_pair *pairs) {
    std::vector<guide_pair> v;
    for (int i = 0; i < 20; i++)
        v.push_back({pairs[i].from, pairs[i].to});
    return v;
}

// The sample, Andorra (TORVANEL_BENCH_ANDORRA) and Liechtenstein
// (TORVANEL_BENCH_LIECHTENSTEIN, its 20 pairs drawn from the extract), then
// three drives on the sample that leave their route. TORVANEL_BENCH_GUIDE=0 leaves it out.
void guide_part(const fs::path &src, const fs::path &tmp) {
    const char *on = getenv("TORVANEL_BENCH_GUIDE");
    if (on && strcmp(on, "0") == 0)
        return;
    use_data_dir(tmp / "cfg", src / "data/sample");
    guide_check_map("monaco", (src / "data/sample/monaco.osm.pbf").string(), guide_pairs(monaco_pairs),
                    guide_route_one);
    struct extract {
        const char *name, *env;
        const route_pair *pairs;
    } extracts[] = {
        {"andorra",       "TORVANEL_BENCH_ANDORRA",       andorra_pairs},
        {"liechtenstein", "TORVANEL_BENCH_LIECHTENSTEIN", nullptr      },
    };
    for (const extract &x : extracts) {
        const char *pbf = getenv(x.env);
        if (!pbf || access(pbf, R_OK) != 0) {
            fprintf(stderr, "bench_route: %s does not name a readable extract, %s guidance skipped\n", x.env, x.name);
            continue;
        }
        fs::path tiles = tmp / (std::string("guide_") + x.name);
        if (run_process({TORVANEL_BINARY, "import", pbf, "--out", tiles.string(), "--quiet"}, nullptr) < 0) {
            fprintf(stderr, "bench_route: torvanel import failed on %s, %s guidance skipped\n", pbf, x.name);
            continue;
        }
        use_data_dir(tmp / "cfg", tiles);
        guide_check_map(x.name, pbf, x.pairs ? guide_pairs(x.pairs) : std::vector<guide_pair>{}, guide_route_one);
    }
    // From, to, and the place the driver goes instead.
    std::vector<guide_drive> drives = {
  // (the destination on a street cars may reach; the alley off the car-free Allées des Boulingrins is not)
        {{7.4197f, 43.7374f},  {7.4270f, 43.7405f}, {7.4150f, 43.7330f}},
        {{7.4197f, 43.7374f},  {7.4270f, 43.7405f}, {7.4165f, 43.7368f}},
        {monaco_pairs[2].from, monaco_pairs[2].to,  monaco_pairs[8].to },
    };
    guide_check_drives(TORVANEL_BINARY, (tmp / "cfg").string(), (src / "data/sample").string(), drives, run_process);
    use_data_dir(tmp / "cfg", src / "data/sample");
}

// Any other extract (TORVANEL_BENCH_ROUTE_EXTRACTS, paths separated by ':'):
// 20 pairs of road points drawn with a fixed seed from the imported map, both
// modes, each chain against the exact search: its cost ratio and its faults.
void check_extract(const std::string &pbf, const fs::path &tmp) {
    std::string name = fs::path(pbf).stem().string();
    fs::path tiles = tmp / ("check_" + name);
    if (run_process({TORVANEL_BINARY, "import", pbf, "--out", tiles.string(), "--quiet"}, nullptr) < 0 ||
        !exact_load(pbf)) {
        fprintf(stderr, "bench_route: %s cannot be imported or read, skipped\n", pbf.c_str());
        return;
    }
    use_data_dir(tmp / "cfg", tiles);
    // Road points: the first point of every road piece of every tile's cells.
    std::vector<map_pos> pts;
    for (auto &e : fs::directory_iterator(tiles)) {
        int tx, ty;
        if (e.path().extension() != ".mapdata" || sscanf(e.path().filename().c_str(), "mlon%dlat%d", &tx, &ty) != 2)
            continue;
        for (int x = tx * 80; x < tx * 80 + 80; x++)
            for (int y = ty * 80; y < ty * 80 + 80; y++)
                if (map_hash *mh = map_hash_geti(x, y, MAP_HASH_F_LOAD))
                    for (map_way *w = mh->ways; w; w = w->next)
                        if (map_way_routable(w, 0) && w->p_cnt > 1)
                            pts.push_back(w->p[w->p_cnt / 2]);
    }
    if (pts.size() < 2)
        return;
    unsigned seed = 12345;
    auto next = [&seed, &pts]() {
        seed = seed * 1103515245u + 12345u;
        return pts[(seed >> 8) % pts.size()];
    };
    for (int mode : {ROUTE_MODE_SHORTEST, ROUTE_MODE_FASTEST}) {
        route_mode = mode;
        int routed = 0, faulty = 0;
        std::vector<double> xr;
        double worst = 0;
        for (int i = 0; i < 20; i++) {
            route_pair p{next(), next()};
            our_run(p);
            if (route->state != ROUTE_ONWAY)
                continue;
            routed++;
            chain_faults f = exact_check(route->chain);
            faulty += f.closed + f.barrier + f.turns > 0;
            exact_result x = exact_route(route->chain, mode == ROUTE_MODE_FASTEST);
            double best = mode == ROUTE_MODE_FASTEST ? x.secs : x.km;
            if (x.found && best > 0) {
                double r = exact_cost_of(route->chain, mode == ROUTE_MODE_FASTEST) / best;
                xr.push_back(r);
                worst = std::max(worst, r);
            }
        }
        printf("%s, %s: %d of 20 pairs routed, to exact %.4f (worst %.4f), %d routes with a closed way, barrier or "
               "banned turn\n",
               name.c_str(), route_mode_name(mode), routed, median(xr), worst, faulty);
    }
    route_mode = ROUTE_MODE_SHORTEST;
    fflush(stdout);
}

// Google Benchmark side: one whole in-process run per pair of the sample.
void BM_route_sample(benchmark::State &state) {
    const route_pair &p = monaco_pairs[state.range(0)];
    for (auto _ : state)
        our_run(p);
    state.counters["km"] = route && route->state == ROUTE_ONWAY ? route->chain.len : -1;
    state.counters["expanded"] = route ? route->ways.cnt : 0;
}
BENCHMARK(BM_route_sample)->DenseRange(0, 19)->Unit(benchmark::kMillisecond);

// The same for the fastest route.
void BM_route_sample_fastest(benchmark::State &state) {
    route_mode = ROUTE_MODE_FASTEST;
    const route_pair &p = monaco_pairs[state.range(0)];
    for (auto _ : state)
        our_run(p);
    state.counters["s"] = route && route->state == ROUTE_ONWAY ? route->chain.time_s : -1;
    route_mode = ROUTE_MODE_SHORTEST;
}
BENCHMARK(BM_route_sample_fastest)->DenseRange(0, 19)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    fs::path tmp = fs::temp_directory_path() / ("tv_bench_route_" + std::to_string(getpid()));
    fs::create_directories(tmp / "cfg" / "log");
    fs::path src = TORVANEL_SOURCE_DIR;
    const char *table = getenv("TORVANEL_BENCH_ROUTE_TABLE");
    if (table && strcmp(table, "0") == 0) {
        fprintf(stderr, "bench_route: TORVANEL_BENCH_ROUTE_TABLE=0, the comparison is skipped\n");
    } else if (!have_routino()) {
        fprintf(stderr, "bench_route: routino-router not found, the comparison is skipped\n");
    } else {
        bench_map("monaco", src / "data/sample/monaco.osm.pbf", src / "data/sample", monaco_pairs, tmp);
        const char *andorra = getenv("TORVANEL_BENCH_ANDORRA");
        if (!andorra || access(andorra, R_OK) != 0) {
            fprintf(stderr,
                    "bench_route: TORVANEL_BENCH_ANDORRA does not name a readable andorra.osm.pbf, Andorra skipped\n");
        } else {
            fs::path tiles = tmp / "andorra_tiles";
            if (run_process({TORVANEL_BINARY, "import", andorra, "--out", tiles.string(), "--quiet"}, nullptr) < 0)
                fprintf(stderr, "bench_route: torvanel import failed on %s, Andorra skipped\n", andorra);
            else
                bench_map("andorra", andorra, tiles, andorra_pairs, tmp);
        }
    }
    guide_part(src, tmp);
    if (const char *more = getenv("TORVANEL_BENCH_ROUTE_EXTRACTS")) {
        std::string s = more;
        for (size_t p = 0; p <= s.size();) {
            size_t e = s.find(':', p);
            if (e == std::string::npos)
                e = s.size();
            if (e > p)
                check_extract(s.substr(p, e - p), tmp);
            p = e + 1;
        }
    }
    use_data_dir(tmp / "cfg", src / "data/sample");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    routing_reset();
    map_loadsave_reset();
    fs::remove_all(tmp);
    return 0;
}
