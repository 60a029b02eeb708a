// Frame composition: bring the cached map image up to date, copy its visible
// window into the screen image, add the overlays and show the result.
#include "draw/draw.h"

#include "core/system.h"
#include "draw/draw_gps.h"
#include "draw/draw_labels.h"
#include "draw/draw_map.h"
#include "draw/draw_scalebar.h"
#include "draw/draw_streets.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "platform/gfx.h"

#include <cmath>
#include <cstring>

gfx_img *img_map = nullptr;
gfx_img *img_screen = nullptr;
map_pos img_map_pos = {0, 0};
float img_map_scale = -1.0f;
draw_hook_table draw_hook = {};

void draw_mouse_reset();
void draw_gui_reset();

namespace {
// Brings an angle into -limit .. limit by steps of 360 degrees. A value too
// large for the steps to change it (or not finite) would never come back:
// those restart at 0.
float wrap_degrees(float v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e6f)
        return std::isfinite(v) ? std::fmod(v, 360.0f) : 0.0f;
    return v;
}

void wrap_view() {
    view_lon = wrap_degrees(view_lon);
    while (view_lon > 180.0f)
        view_lon -= 360.0f;
    while (view_lon < -180.0f)
        view_lon += 360.0f;
    // Latitudes past the poles have no meaning on the map: they stop at the pole.
    view_lat = wrap_degrees(view_lat);
    if (view_lat > 90.0f)
        view_lat = 90.0f;
    if (view_lat < -90.0f)
        view_lat = -90.0f;
}

// The look the palette setting asks for now: auto by the sun over the GPS
// position at the fix's time (with a valid fix), else over the view centre
// by the clock; looked at once a minute of that time.
long long sun_checked = -1000000; // clock of the last look at the sun; far past: none yet
int sun_look = DRAW_PALETTE_DAY;
int wanted_look() {
    if (draw_palette != DRAW_PALETTE_AUTO)
        return draw_palette;
    bool gps = drawgps_data.valid && drawgps_data.time > 0;
    long long t = gps ? drawgps_data.time : static_cast<long long>(draw_clock());
    if (t - sun_checked >= 60 || t < sun_checked) {
        sun_checked = t;
        sun_look = gps ? draw_palette_by_sun(t, drawgps_data.lon, drawgps_data.lat)
                       : draw_palette_by_sun(t, view_lon, view_lat);
    }
    return sun_look;
}

// A change of look draws the map anew and repaints the GUI windows.
void follow_look() {
    int look = wanted_look();
    if (look == draw_palette_shown)
        return;
    draw_palette_apply(look);
    img_map_scale = -1.0f;
    if (draw_hook.gui_invalidate)
        draw_hook.gui_invalidate();
}

// Keeps *img at exactly w x h: frees one of another size, allocates a missing one.
// Returns false when the image cannot be had.
bool fit_image(gfx_img **img, int w, int h) {
    if (*img && ((*img)->width != w || (*img)->height != h)) {
        gfx_img_free(*img);
        *img = nullptr;
    }
    if (*img)
        return true;
    *img = gfx_img_alloc(w, h);
    if (!*img) {
        d_printf("draw: no image of %d x %d", w, h);
        return false;
    }
    return true;
}
} // namespace

void draw_reset() {
    if (img_map)
        gfx_img_free(img_map);
    if (img_screen)
        gfx_img_free(img_screen);
    img_map = nullptr;
    img_screen = nullptr;
    img_map_pos = {0, 0};
    img_map_scale = -1.0f;
    draw_mouse_reset();
    draw_gui_reset();
    draw_map_reset();
    draw_labels_reset();
    draw_label_declutter = 1;
    draw_label_halo = 1;
    draw_street_names = 1;
    draw_scalebar_on = 1;
    sun_checked = -1000000;
}

// Where the screen's window of img_map starts for the current view centre;
// false when that window is not wholly inside img_map.
static bool map_window(int w, int h, int *sx, int *sy) {
    draw_ipoint d = draw_geo2screen(img_map_pos.lon, img_map_pos.lat, view_lon, view_lat);
    *sx = img_map->width / 2 + d.x - w / 2;
    *sy = img_map->height / 2 + d.y - h / 2;
    return *sx >= 0 && *sy >= 0 && *sx <= img_map->width - w && *sy <= img_map->height - h;
}

void draw() {
    if (!draw_start())
        return;
    wrap_view();
    int w = 0, h = 0;
    draw_getsize(&w, &h);
    draw_screensize = {w, h};
    if (w <= 0 || h <= 0 || w > DRAW_SIZE_MAX || h > DRAW_SIZE_MAX) {
        draw_stop();
        return;
    }
    bool had_map = img_map && img_map->width == DRAW_MAP_FACTOR * w && img_map->height == DRAW_MAP_FACTOR * h;
    if (!fit_image(&img_map, DRAW_MAP_FACTOR * w, DRAW_MAP_FACTOR * h)) {
        draw_stop();
        return;
    }
    if (!had_map)
        img_map_scale = -1.0f;
    follow_look();
    int sx, sy;
    if (img_map_scale < 0.0f || img_map_scale != view_scale)
        draw_map();
    if (!map_window(w, h, &sx, &sy))
        draw_map();
    // The frame is composed straight in the window's pixels, so that it
    // reaches the window without a copy; an image of its own (copied to the
    // window at the end) only where the window has no pixels of that size.
    gfx_img *win = gfx_window_img(w, h);
    if (win && win->width == w && win->height == h) {
        if (img_screen && !gfx_is_window_img(img_screen))
            gfx_img_free(img_screen);
        img_screen = win;
    } else {
        if (gfx_is_window_img(img_screen))
            img_screen = nullptr;
        if (!fit_image(&img_screen, w, h)) {
            draw_stop();
            return;
        }
    }
    draw_mapcopy();
    draw_gui();
    if (!gfx_is_window_img(img_screen))
        gfx_draw_img(0, 0, w, h, img_screen, 0, 0);
    draw_stop();
}

int draw_mapcopy() {
    int sx, sy;
    if (!map_window(img_screen->width, img_screen->height, &sx, &sy))
        return 0;
    gfx_img_draw_img(img_screen, 0, 0, img_screen->width, img_screen->height, img_map, sx, sy);
    return 1;
}

void draw_redrawmap() {
    img_map_scale = -1.0f;
    draw_map_forget();
    draw();
}

void main_wnd_status(const char *text, int progress) {
    if (text) {
        strncpy(statusline_text, text, STATUSLINE_LEN - 1);
        statusline_text[STATUSLINE_LEN - 1] = 0;
    } else {
        statusline_text[0] = 0;
    }
    statusline_progress = progress;
    if (draw_hook.gui_invalidate)
        draw_hook.gui_invalidate();
    draw();
}

void gfx_debug_text(const char *fmt, ...) {}

void gfx_debug_clear() {}
