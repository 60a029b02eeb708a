// Cell records of a realistic cell (300 ways with nodes and names, a few
// areas, places and POIs): writing and reading, each also reported as a
// bandwidth ratio to a memcpy of the same bytes measured in the same run;
// reading every real cell of the sample map (and of Andorra, when its extract
// is given) against a memcpy of the same bytes, with the share of that read
// spent taking and releasing the blocks; and the cost of a cache hit,
// relative to reading the record.
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int CELL_X = 15472, CELL_Y = 18600;

map_hash *build_cell() {
    map_hash *mh = map_hash_alloc(1 << 21);
    mh->pos = {CELL_X, CELL_Y};
    float lon0 = map_igeo2geo(CELL_X) + 0.001f, lat0 = map_igeo2geo(CELL_Y) + 0.001f;
    for (int i = 0; i < 300; i++) {
        std::vector<map_pos> pts;
        for (int k = 0; k < 4 + i % 12; k++)
            pts.push_back({lon0 + 0.00003f * k, lat0 + 0.00003f * (i % 300)});
        std::vector<map_waynode> nodes;
        for (int k = 0; k < i % 4; k++)
            nodes.push_back({k, pts[k], 900000 + i * 4 + k, 0, 0});
        map_way w{};
        w.id = 100000 + i;
        w.type = static_cast<uint8_t>(i % 20);
        snprintf(w.name, sizeof w.name, "%s %d", i % 3 ? "Lindenallee" : "Friedrich-Ebert-Strasse", i);
        if (i % 5 == 0)
            snprintf(w.ref, sizeof w.ref, "B %d", i);
        w.p = pts.data();
        w.p_cnt = static_cast<int>(pts.size());
        w.n = nodes.data();
        w.n_cnt = static_cast<int>(nodes.size());
        map_way_add_to_hash(mh, &w);
    }
    map_pos ring[8];
    for (int k = 0; k < 8; k++)
        ring[k] = {lon0 + 0.0001f * k, lat0 + 0.0001f * (k % 3)};
    for (int i = 0; i < 20; i++) {
        map_area a{};
        a.id = 500 + i;
        a.type = static_cast<uint8_t>(i % 5);
        a.p = ring;
        a.p_cnt = 8;
        map_area_add_to_hash(mh, &a);
    }
    for (int i = 0; i < 10; i++) {
        map_poi p{};
        p.pos = {lon0, lat0};
        p.id = 700 + i;
        p.text[0] = "Bakery";
        map_poi_add_to_hash(mh, &p);
    }
    map_place pl{};
    pl.pos = {lon0, lat0};
    pl.id = 1;
    pl.text[3] = "Berlin";
    map_place_add_to_hash(mh, &pl);
    return mh;
}

std::string record_of(map_hash *mh) {
    int size = 0;
    uint8_t *data = map_ls_hash2data(mh, &size);
    return std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(size));
}

// The ratio of memcpy's time to op's time for the same n bytes: rounds of
// op and memcpy alternate and the best round of each counts, so that both
// see the same machine load.
template <typename Op> double ratio_to_memcpy(const uint8_t *src, size_t n, Op op, int reps = 300) {
    std::vector<uint8_t> dst(n);
    double best_copy = 1e30, best_op = 1e30;
    for (int round = 0; round < 15; round++) {
        auto t0 = clock_type::now();
        for (int i = 0; i < reps; i++) {
            memcpy(dst.data(), src, n);
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
        auto t1 = clock_type::now();
        for (int i = 0; i < reps; i++)
            op();
        auto t2 = clock_type::now();
        best_copy = std::min(best_copy, std::chrono::duration<double, std::nano>(t1 - t0).count() / reps);
        best_op = std::min(best_op, std::chrono::duration<double, std::nano>(t2 - t1).count() / reps);
    }
    return best_copy / best_op;
}

double per_op_ns(clock_type::time_point t0, benchmark::State &st) {
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() /
           static_cast<double>(std::max<benchmark::IterationCount>(st.iterations(), 1));
}

void BM_WriteRecord(benchmark::State &st) {
    ml_reset();
    map_hash *mh = build_cell();
    std::string rec = record_of(mh);
    for (auto _ : st) {
        int size = 0;
        benchmark::DoNotOptimize(map_ls_hash2data(mh, &size));
    }
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(rec.size()));
    st.counters["record_bytes"] = static_cast<double>(rec.size());
    st.counters["ratio_to_memcpy"] = ratio_to_memcpy(reinterpret_cast<const uint8_t *>(rec.data()), rec.size(), [&] {
        int size = 0;
        benchmark::DoNotOptimize(map_ls_hash2data(mh, &size));
    });
    ml_free(mh);
    map_loadsave_reset();
}

void BM_ReadRecord(benchmark::State &st) {
    ml_reset();
    map_hash *mh = build_cell();
    std::string rec = record_of(mh);
    ml_free(mh);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(rec.data());
    for (auto _ : st) {
        map_hash *b = map_ls_data2hash(data, static_cast<int>(rec.size()));
        benchmark::DoNotOptimize(b);
        ml_free(b);
    }
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(rec.size()));
    st.counters["record_bytes"] = static_cast<double>(rec.size());
    st.counters["ratio_to_memcpy"] = ratio_to_memcpy(data, rec.size(), [&] {
        map_hash *b = map_ls_data2hash(data, static_cast<int>(rec.size()));
        benchmark::DoNotOptimize(b);
        ml_free(b);
    });
    map_loadsave_reset();
}

// A hit on the most recent block (one comparison), or on the oldest of 128
// (a scan of the whole table); reported against reading the cell's record.
void BM_CacheHit(benchmark::State &st) {
    ml_reset();
    map_loadsave_reset();
    map_init();
    map_hash *mh = build_cell();
    std::string rec = record_of(mh);
    mh->status = 0;
    map_hash_add(mh);
    for (int i = 1; i < MAP_HASH_MAX && st.range(0); i++) {
        map_hash *o = map_hash_alloc(64);
        o->pos = {i, 1};
        map_hash_add(o);
    }
    auto t0 = clock_type::now();
    for (auto _ : st)
        benchmark::DoNotOptimize(map_hash_geti(CELL_X, CELL_Y, 0));
    double op = per_op_ns(t0, st);
    // The reference: building the block from its record.
    double read_ns = 1e30;
    for (int round = 0; round < 5; round++) {
        auto r0 = clock_type::now();
        for (int i = 0; i < 200; i++) {
            map_hash *b = map_ls_data2hash(reinterpret_cast<const uint8_t *>(rec.data()), static_cast<int>(rec.size()));
            benchmark::DoNotOptimize(b);
            ml_free(b);
        }
        read_ns = std::min(read_ns, std::chrono::duration<double, std::nano>(clock_type::now() - r0).count() / 200);
    }
    st.counters["hit_ns"] = op;
    st.counters["ratio_to_record_read"] = op / read_ns;
    map_loadsave_reset();
}

// --- real cells
//
// Every cell record of real tile files, read one after the other, against a
// memcpy of the same total bytes (the records laid end to end). The sample's
// tile is in the repository; Andorra is imported into a temporary directory
// from the extract named by TORVANEL_BENCH_ANDORRA (an .osm.pbf), and skipped
// when that is not set or the file is missing.

// The records of every cell of the tile files in dir, in file and cell order.
std::vector<std::string> records_of_dir(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 8 && n.compare(n.size() - 8, 8, ".mapdata") == 0)
            names.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    static map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
    for (const std::string &path : names) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            continue;
        std::string bytes;
        char buf[1 << 16];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        fclose(f);
        if (bytes.size() < static_cast<size_t>(MAP_LS_HEADERSIZE))
            continue;
        map_ls_header_unpack(reinterpret_cast<const uint8_t *>(bytes.data()), cells, freelist);
        for (const map_lsentry &e : cells)
            if (e.pos != 0 && e.pos + e.size <= static_cast<int64_t>(bytes.size()))
                out.push_back(bytes.substr(static_cast<size_t>(e.pos), static_cast<size_t>(e.size)));
    }
    return out;
}

// The directory of tile files of the named data set, imported on first use; "" when not available.
std::string real_dir(const std::string &which, std::string *why) {
    if (which == "sample")
        return std::string(TORVANEL_SOURCE_DIR) + "/data/sample";
    static std::string andorra;
    if (!andorra.empty())
        return andorra;
    const char *pbf = getenv("TORVANEL_BENCH_ANDORRA");
    if (!pbf || access(pbf, R_OK) != 0) {
        *why = "set TORVANEL_BENCH_ANDORRA to an extract (.osm.pbf) to read its cells";
        return "";
    }
    char tmpl[] = "/tmp/tv_bench_record-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "no temporary directory";
        return "";
    }
    std::string dir = tmpl;
    // The imported copy is removed when the program ends.
    static std::string made;
    made = dir;
    atexit([] { std::filesystem::remove_all(made); });
    std::string cmd = std::string("'") + TORVANEL_BINARY + "' import --quiet '" + pbf + "' --out '" + dir +
                      "/map' --config-dir '" + dir + "/cfg' --log-dir '" + dir + "/log' >/dev/null";
    if (system(cmd.c_str()) != 0) {
        *why = "the import of " + std::string(pbf) + " failed";
        return "";
    }
    andorra = dir + "/map";
    return andorra;
}

void read_all_records(const std::vector<std::string> &recs) {
    for (const std::string &r : recs) {
        map_hash *b = map_ls_data2hash(reinterpret_cast<const uint8_t *>(r.data()), static_cast<int>(r.size()));
        benchmark::DoNotOptimize(b);
        ml_free(b);
    }
}

// Takes and releases, for each record, a block of the size the reader asks
// for (the head's counts through map_hash_calc_size), without reading into
// it: the allocator's part of reading the records.
void alloc_all_blocks(const std::vector<std::string> &recs) {
    for (const std::string &r : recs) {
        const uint8_t *h = reinterpret_cast<const uint8_t *>(r.data());
        int32_t c[7];
        memcpy(c, h, sizeof c);
        map_hash *b = map_hash_alloc(map_hash_calc_size(c[0], c[1], c[2], c[3], c[5], c[4], c[6]));
        benchmark::DoNotOptimize(b);
        ml_free(b);
    }
}

// Best time of a few rounds of reps calls of op, in ns per call.
template <typename Op> double best_ns(Op op, int reps) {
    double best = 1e30;
    for (int round = 0; round < 15; round++) {
        auto t0 = clock_type::now();
        for (int i = 0; i < reps; i++)
            op();
        best = std::min(best, std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / reps);
    }
    return best;
}

void BM_ReadRealCells(benchmark::State &st, const std::string &which) {
    ml_reset();
    std::string why;
    std::string dir = real_dir(which, &why);
    std::vector<std::string> recs;
    if (!dir.empty())
        recs = records_of_dir(dir);
    if (recs.empty()) {
        st.SkipWithError((why.empty() ? "no tile files in " + dir : why).c_str());
        return;
    }
    std::string all;
    for (const std::string &r : recs)
        all += r;
    for (auto _ : st)
        read_all_records(recs);
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(all.size()));
    st.SetLabel("reference: memcpy of the records' bytes end to end");
    st.counters["records"] = static_cast<double>(recs.size());
    st.counters["bytes"] = static_cast<double>(all.size());
    // A few repetitions per round: one pass over the records takes a fraction of a millisecond.
    st.counters["ratio_to_memcpy"] = ratio_to_memcpy(
        reinterpret_cast<const uint8_t *>(all.data()), all.size(), [&] { read_all_records(recs); }, 20);
    // Where the time goes: taking and releasing the blocks alone, against the whole read.
    double read_ns = best_ns([&] { read_all_records(recs); }, 20);
    double alloc_ns = best_ns([&] { alloc_all_blocks(recs); }, 20);
    st.counters["alloc_share"] = alloc_ns / read_ns;
    map_loadsave_reset();
}

} // namespace

BENCHMARK_CAPTURE(BM_ReadRealCells, sample, std::string("sample"));
BENCHMARK_CAPTURE(BM_ReadRealCells, andorra, std::string("andorra"));
BENCHMARK(BM_WriteRecord);
BENCHMARK(BM_ReadRecord);
BENCHMARK(BM_CacheHit)->Arg(0)->Arg(1)->ArgName("oldest_of_128");
BENCHMARK_MAIN();
