// NMEA lines parsed per second on the real receiver logs (all of them,
// concatenated and repeated to about a million lines), against a plain
// memchr line split of the same bytes measured in the same run.
//
// Counters: lines_per_s for each, and ratio (parse time / split time) on the
// parse benchmark. TORVANEL_BENCH_ONCE=1 parses the bytes once and exits,
// for counting instructions with valgrind --tool=callgrind
// --toggle-collect=gps_parse_all (TORVANEL_BENCH_ONCE=sentences: only the
// RMC, GGA and GSV lines).
#include "gps/gps.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

std::string load_logs() {
    std::string dir = std::string(TORVANEL_SOURCE_DIR) + "/tests/data/nmea";
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::string all;
    for (const std::string &n : names) {
        if (FILE *f = fopen((dir + "/" + n).c_str(), "rb")) {
            char buf[65536];
            size_t k;
            while ((k = fread(buf, 1, sizeof buf, f)) > 0)
                all.append(buf, k);
            fclose(f);
        }
        if (!all.empty() && all.back() != '\n')
            all += '\n';
    }
    return all;
}

const std::string &corpus() {
    static const std::string bytes = [] {
        std::string one = load_logs();
        std::string many;
        size_t lines = 0;
        for (char c : one)
            lines += c == '\n';
        if (lines == 0) {
            fprintf(stderr, "bench_gps: no logs found\n");
            exit(1);
        }
        for (size_t n = 0; n < 1000000; n += lines)
            many += one;
        return many;
    }();
    return bytes;
}

// The reference: find each line end with memchr and touch the line.
__attribute__((noinline)) size_t split_all(const std::string &b) {
    const char *p = b.data(), *end = p + b.size();
    size_t lines = 0, sum = 0;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl)
            nl = end;
        sum += static_cast<size_t>(nl - p) + static_cast<unsigned char>(*p);
        lines++;
        p = nl + 1;
    }
    benchmark::DoNotOptimize(sum);
    return lines;
}

} // namespace

// The same split, each line without its CR copied into a line buffer as the
// polling step does, and parsed.
extern "C" __attribute__((noinline)) size_t gps_parse_all(const char *data, size_t size, gps_position *rec) {
    const char *p = data, *end = p + size;
    size_t lines = 0;
    char line[GPS_LINEBUFSIZE];
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl)
            nl = end;
        size_t n = static_cast<size_t>(nl - p);
        if (n && p[n - 1] == '\r')
            n--;
        if (n > sizeof line - 1)
            n = sizeof line - 1;
        memcpy(line, p, n);
        line[n] = 0;
        gps_convert_line(line, rec);
        lines++;
        p = nl + 1;
    }
    return lines;
}

namespace {

void BM_memchr_split(benchmark::State &state) {
    const std::string &b = corpus();
    size_t lines = 0;
    for (auto _ : state)
        lines += split_all(b);
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_gps_convert_line(benchmark::State &state) {
    const std::string &b = corpus();
    gps_position rec = {};
    gpsstarttime = 0;
    gpsdevtime = -1;
    size_t lines = 0;
    double parse_s = 0, split_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        lines += gps_parse_all(b.data(), b.size(), &rec);
        auto t1 = std::chrono::steady_clock::now();
        split_all(b);
        auto t2 = std::chrono::steady_clock::now();
        parse_s += std::chrono::duration<double>(t1 - t0).count();
        split_s += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(rec);
    state.counters["lines_per_s"] = static_cast<double>(lines) / parse_s;
    state.counters["ratio"] = parse_s / split_s;
    state.counters["ns_per_line"] = parse_s * 1e9 / static_cast<double>(lines);
}

BENCHMARK(BM_memchr_split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gps_convert_line)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (getenv("TORVANEL_BENCH_ONCE")) {
        std::string b = corpus();
        // =sentences: only the RMC, GGA and GSV lines (of every talker we read).
        if (strcmp(getenv("TORVANEL_BENCH_ONCE"), "sentences") == 0) {
            std::string kept;
            size_t a = 0;
            while (a < b.size()) {
                size_t e = b.find('\n', a);
                e = e == std::string::npos ? b.size() : e + 1;
                std::string l = b.substr(a, e - a);
                if (l.size() > 6 && l[0] == '$' &&
                    (l.compare(3, 3, "RMC") == 0 || l.compare(3, 3, "GGA") == 0 || l.compare(3, 3, "GSV") == 0))
                    kept += l;
                a = e;
            }
            b = kept;
        }
        gps_position rec = {};
        gpsdevtime = -1;
        size_t lines = gps_parse_all(b.data(), b.size(), &rec);
        printf("lines %zu bytes %zu\n", lines, b.size());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
