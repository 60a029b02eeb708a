// The map view's two costs on the sample map: a full draw_map of the map image
// (2W x 2H) and a frame composed from the cached image (the map window copied
// into the window's pixels, the overlays drawn there), at 1, 20 and 200 m per
// pixel and three screen sizes. Each is reported as a multiple of one memcpy
// of the W x H screen image measured in the same run (x_screen_memcpy);
// draw_map also as a multiple of a memcpy of the map image itself
// (x_map_memcpy). The reference's own time is in the ref_* counters and the
// label names it.
//
// The map data is data/sample (or TORVANEL_BENCH_DATA, a directory of tile files).
#include "app/app_config.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_labels.h"
#include "draw/draw_streets.h"
#include "draw/draw_view.h"
#include "map/map_loadsave.h"
#include "platform/gfx.h"
#include "platform/window.h"

#include "bench_memcpy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// The middle of the sample map.
constexpr float SAMPLE_LON = 7.4197f;
constexpr float SAMPLE_LAT = 43.7374f;

using clock_type = std::chrono::steady_clock;

intptr_t bench_proc(wnd_handle w, uint32_t m, uint32_t wp, uint32_t lp) {
    return wnd_default_proc(w, m, wp, lp);
}

// A headless window of W x H drawable pixels on the sample map at scale s; false when there is no map.
bool open_view(int w, int h, float s, std::string *why) {
    static std::filesystem::path tmp;
    if (tmp.empty()) {
        tmp = std::filesystem::temp_directory_path() / ("tv_bench_draw_" + std::to_string(getpid()));
        std::filesystem::create_directories(tmp);
    }
    const char *env = getenv("TORVANEL_BENCH_DATA");
    std::string data = env ? env : std::string(TORVANEL_SOURCE_DIR) + "/data/sample";
    if (!std::filesystem::is_directory(data)) {
        *why = "no map data in " + data;
        return false;
    }
    draw_reset();
    wnd_reset();
    gfx_reset();
    map_loadsave_reset();
    ml_reset();
    config_reset();
    config_set_override((tmp / "cfg").c_str(), data.c_str(), (tmp / "log").c_str());
    config_init();
    map_init();
    wnd_select_backend(WND_BACKEND_HEADLESS);
    wnd_headless_size(w, h + GFX_STATUSBAR_H);
    wnd_register_class("TorvanelBench", bench_proc);
    if (!wnd_create_window("TorvanelBench", "bench")) {
        *why = wnd_error();
        return false;
    }
    view_lon = SAMPLE_LON;
    view_lat = SAMPLE_LAT;
    draw_setscalef(s);
    if (const char *e = getenv("TORVANEL_BENCH_NAMES"))
        draw_street_names = atoi(e);
    if (const char *e = getenv("TORVANEL_BENCH_HALOS"))
        draw_label_halo = atoi(e);
    mousepos = {w / 2, h / 2};
    draw_wm_paint = 1;
    draw();
    if (!img_map) {
        *why = "no frame";
        return false;
    }
    return true;
}

// Sets the ratios and names the reference each is taken against, with its
// figure from this run.
// best is the fastest single run: on a busy machine the mean takes the
// others' load, the fastest of many (like the reference) does not.
void report(benchmark::State &state, double seconds, double best, int w, int h, bool map) {
    double per = seconds / static_cast<double>(state.iterations());
    double screen = memcpy_seconds(static_cast<size_t>(w) * h * 4);
    state.counters["x_screen_memcpy"] = per / screen;
    state.counters["best_x_screen_memcpy"] = best / screen;
    state.counters["ref_screen_memcpy_us"] = screen * 1e6;
    char label[160];
    if (map) {
        double image = memcpy_seconds(static_cast<size_t>(w) * h * 16);
        state.counters["x_map_memcpy"] = per / image;
        state.counters["best_x_map_memcpy"] = best / image;
        state.counters["ref_map_memcpy_us"] = image * 1e6;
        snprintf(label, sizeof label, "reference: memcpy of the %dx%d map image, %.1f us in this run", 2 * w, 2 * h,
                 image * 1e6);
    } else {
        snprintf(label, sizeof label, "reference: memcpy of the %dx%d screen image, %.1f us in this run", w, h,
                 screen * 1e6);
    }
    state.SetLabel(label);
}

// The reference itself, for the record: one screen image copied.
void BM_memcpy_screen(benchmark::State &state) {
    size_t n = static_cast<size_t>(state.range(0)) * state.range(1) * 4;
    static std::vector<uint8_t> a(BENCH_COPY_MAX, 1), b(BENCH_COPY_MAX, 2);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_draw_map(benchmark::State &state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    float s = static_cast<float>(state.range(2)) / 1000.0f;
    std::string why;
    if (!open_view(w, h, s, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double total = 0, best = 1e9, labels = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        draw_map();
        double t = std::chrono::duration<double>(clock_type::now() - t0).count();
        total += t;
        best = std::min(best, t);
        labels += draw_labels_seconds();
    }
    report(state, total, best, w, h, true);
    // The label pass (collecting, placing without overlap, drawing) as a share of the whole draw.
    state.counters["label_share"] = labels / total;
}

void BM_frame_cached(benchmark::State &state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    float s = static_cast<float>(state.range(2)) / 1000.0f;
    std::string why;
    if (!open_view(w, h, s, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double total = 0, best = 1e9;
    float scale_before = img_map_scale;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        draw();
        double t = std::chrono::duration<double>(clock_type::now() - t0).count();
        total += t;
        best = std::min(best, t);
    }
    if (img_map_scale != scale_before)
        state.SkipWithError("the map image was redrawn");
    report(state, total, best, w, h, false);
}

void sizes_and_scales(benchmark::internal::Benchmark *b) {
    for (auto wh : {
             std::pair{240, 320 },
             std::pair{480, 640 },
             std::pair{960, 1280}
    })
        for (int m : {1, 20, 200})
            b->Args({wh.first, wh.second, m});
    b->ArgNames({"w", "h", "m_per_px"});
}
} // namespace

BENCHMARK(BM_memcpy_screen)->Args({240, 320})->Args({480, 640})->Args({960, 1280})->Unit(benchmark::kMicrosecond);
// TORVANEL_BENCH_ITERS fixes the iterations (for bench/draw_callgrind.sh,
// which counts the instructions of every draw_map call).
void iterations(benchmark::internal::Benchmark *b) {
    sizes_and_scales(b);
    if (const char *e = getenv("TORVANEL_BENCH_ITERS"))
        b->Iterations(atoi(e));
}
BENCHMARK(BM_draw_map)->Apply(iterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_cached)->Apply(sizes_and_scales)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
