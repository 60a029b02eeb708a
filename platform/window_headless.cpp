// The headless backend: a window that exists only as pixels in memory, with
// a manual clock. Input comes from the wnd_headless_* calls, so a test or a
// command drives the program one message at a time; timer ticks are handed
// out at once whenever nothing else waits.
#include "platform/gfx.h"
#include "platform/window.h"
#include "platform/window_backend.h"

#include <cstdio>
#include <vector>

namespace {

std::vector<uint32_t> pixels;
int width = 0, height = 0;
int open_flag = 0;
int fullscreen = 0;
uint64_t clock_ms = 0;

int h_open(const char *, int w, int h, char *err, int errlen) {
    if (w < 0 || h < 0 || w > GFX_IMG_MAXSIDE || h > GFX_IMG_MAXSIDE) {
        snprintf(err, static_cast<size_t>(errlen), "headless window %d x %d is out of range", w, h);
        return 0;
    }
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    open_flag = 1;
    fullscreen = 0;
    clock_ms = 0;
    return 1;
}

void h_close() {
    gfx_window_lost();
    pixels.clear();
    pixels.shrink_to_fit();
    width = height = 0;
    open_flag = 0;
}

// Nothing arrives on its own; each pump moves the manual clock on by one tick.
int h_pump(int wait_ms, const int *, int) {
    if (wait_ms != 0)
        clock_ms += WND_TIMER_PERIOD_MS;
    return 0;
}

uint64_t h_now() {
    return clock_ms;
}

int h_surface_begin(wnd_surface *out) {
    if (!open_flag || pixels.empty()) {
        *out = wnd_surface{nullptr, width, height, width * 4};
        return open_flag;
    }
    *out = wnd_surface{pixels.data(), width, height, width * 4};
    return 1;
}

void h_surface_end(int) {}

void h_client_size(int *w, int *h) {
    *w = width;
    *h = height;
}

void h_window_rect(gfx_rect *out) {
    *out = gfx_rect{0, 0, width, height};
}

void h_set_fullscreen(int on) {
    fullscreen = on;
}

int h_is_fullscreen() {
    return fullscreen;
}

void h_raise() {}

void h_resize(int w, int h) {
    if (!open_flag || w < 0 || h < 0 || w > GFX_IMG_MAXSIDE || h > GFX_IMG_MAXSIDE)
        return;
    gfx_window_lost();
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    wnd_input_expose();
}

} // namespace

const wnd_backend_ops wnd_backend_headless = {
    h_open,           h_close,         h_pump,  h_now, h_surface_begin, h_surface_end, h_client_size, h_window_rect,
    h_set_fullscreen, h_is_fullscreen, h_raise, 0,     h_resize,
};

void wnd_headless_resize(int w, int h) {
    if (!open_flag || w < 0 || h < 0 || w > GFX_IMG_MAXSIDE || h > GFX_IMG_MAXSIDE)
        return;
    // Sizes are given as the frame sees them; the window has the UI scale's pixels.
    h_resize(w * wnd_ui_scale(), h * wnd_ui_scale());
}
