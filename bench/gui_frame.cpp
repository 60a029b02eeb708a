// What the on-screen GUI adds to a frame composed from the cached map image
// on the sample map: the frame without the GUI, with the button bar (and the
// attribution and the status strip), and with the bar at UI scale 2 (the
// frame enlarged into a window of four times the pixels). Each is reported as
// a multiple of one memcpy of the frame's W x H image measured in the same
// run (x_screen_memcpy), the scaled one also of a memcpy of the window's
// pixels (x_window_memcpy).
#include "app/app_bind.h"
#include "app/app_config.h"
#include "app/app_main.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_view.h"
#include "gui/gui.h"
#include "gui/gui_screens.h"
#include "map/map_loadsave.h"
#include "platform/gfx.h"
#include "platform/window.h"

#include "bench_memcpy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
using clock_type = std::chrono::steady_clock;

intptr_t bench_proc(wnd_handle w, uint32_t m, uint32_t wp, uint32_t lp) {
    return wnd_default_proc(w, m, wp, lp);
}

// gui: 0 none, 1 bound. Returns false (with why) when the sample map is missing.
bool open_view(int w, int h, int gui, int scale, std::string *why) {
    std::string data = std::string(TORVANEL_SOURCE_DIR) + "/data/sample";
    if (!std::filesystem::is_directory(data)) {
        *why = "no map data in " + data;
        return false;
    }
    static std::filesystem::path tmp =
        std::filesystem::temp_directory_path() / ("tv_bench_gui_" + std::to_string(getpid()));
    std::filesystem::create_directories(tmp);
    draw_reset();
    gui_screens_reset();
    draw_hook = {};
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
    wnd_set_ui_scale(scale);
    if (gui)
        app_bind(APP_BIND_GUI);
    wnd_register_class("TorvanelBench", bench_proc);
    if (!wnd_create_window("TorvanelBench", "bench")) {
        *why = wnd_error();
        return false;
    }
    view_lon = 7.4197f;
    view_lat = 43.7374f;
    draw_setscalef(0.002f);
    draw_wm_paint = 1;
    draw();
    return img_map != nullptr;
}

void BM_frame(benchmark::State &state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int gui = static_cast<int>(state.range(2)), scale = static_cast<int>(state.range(3));
    std::string why;
    if (!open_view(w, h, gui, scale, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        draw();
        total += std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    double per = total / static_cast<double>(state.iterations());
    size_t frame = static_cast<size_t>(w) * static_cast<size_t>(h + GFX_STATUSBAR_H) * 4;
    state.counters["x_screen_memcpy"] = per / memcpy_seconds(frame);
    state.counters["x_window_memcpy"] = per / memcpy_seconds(frame * static_cast<size_t>(scale * scale));
}
} // namespace

BENCHMARK(BM_frame)
    ->Args({480, 640, 0, 1})
    ->Args({480, 640, 1, 1})
    ->Args({480, 640, 1, 2})
    ->ArgNames({"w", "h", "gui", "ui_scale"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
