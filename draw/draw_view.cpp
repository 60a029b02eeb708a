// View state, scale bands and the forward projection.
#include "draw/draw_view.h"

#include "core/hooks.h"
#include "core/system.h"
#include "draw/draw.h"
#include "gps/gps_device.h"
#include "map/map_coord.h"
#include "platform/gfx.h"

// Holds the map view's shared state and converts between degrees and pixels with it. Scale changes
// go through draw_setscalef, which clamps the value and then rebuilds draw_type from the matching
// band, so the two stay in step. The projections divide or multiply by view_scale and so rely on
// it being nonzero.
float view_lon = VIEW_LON_DEFAULT;
float view_lat = VIEW_LAT_DEFAULT;
float view_scale = DRAW_SCALE_MIN;
int view_flags = DRAW_F_FOLLOW;
int draw_type[DRAW_TYPE_CNT];
char statusline_text[STATUSLINE_LEN];
int statusline_progress = 0;

namespace {
// Which entries of draw_type each scale band sets (all others 0).
constexpr int band_types[3][DRAW_TYPE_CNT] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
};
} // namespace

void draw_view_reset() {
    view_lon = VIEW_LON_DEFAULT;
    view_lat = VIEW_LAT_DEFAULT;
    view_scale = DRAW_SCALE_MIN;
    view_flags = DRAW_F_FOLLOW;
    draw_screensize = {0, 0};
    // Before any scale is set, the drawing tables start with entries 0 to 12 on.
    for (int i = 0; i < DRAW_TYPE_CNT; i++)
        draw_type[i] = i <= 12 ? 1 : 0;
    statusline_text[0] = 0;
    statusline_progress = 0;
}

// NaN fails both comparisons and comes out as -1e9.
int draw_trunc(float v) {
    constexpr float FAR = 1e9f;
    if (v > -FAR && v < FAR)
        return static_cast<int>(v);
    return v >= FAR ? static_cast<int>(FAR) : -static_cast<int>(FAR);
}

// Longitude is converted at the point's own latitude. At 0.5 km per pixel, a point 10 km south
// gives y = 20.
draw_ipoint draw_geo2screen(float lon0, float lat0, float lon, float lat) {
    float dx = map_lon2km(lon0 - lon, lat);
    float dy = map_lat2km(lat0 - lat);
    return draw_ipoint{draw_trunc(-(dx / view_scale)), draw_trunc(dy / view_scale)};
}

void draw_screen2geo(int x, int y, float *lon, float *lat) {
    int w = 0, h = 0;
    draw_getsize(&w, &h);
    int px = x - w / 2;
    int py = y - h / 2;
    // Rows grow southward, hence the minus. Latitude comes first because the longitude step needs
    // it.
    float dlat = -map_km2lat(static_cast<float>(py) * view_scale);
    *lat = dlat + view_lat;
    *lon = view_lon + map_km2lon(static_cast<float>(px) * view_scale, *lat);
}

int draw_scaleband(float scale) {
    // Compared as double, 0.01f lies just below 0.01 and gets band 0, while 0.1f lies just above
    // 0.1 and gets band 2.
    double s = scale;
    if (s < 0.01)
        return 0;
    if (s < 0.1)
        return 1;
    return 2;
}

void draw_setscalef(float scale) {
    view_scale = scale;
    if (static_cast<double>(view_scale) < 0.001)
        view_scale = DRAW_SCALE_MIN;
    else if (view_scale > DRAW_SCALE_MAX)
        view_scale = DRAW_SCALE_MAX;
    // NaN passes both tests; the view must keep a usable scale.
    if (view_scale != view_scale)
        view_scale = DRAW_SCALE_MIN;
    int band = draw_scaleband(view_scale);
    for (int i = 0; i < DRAW_TYPE_CNT; i++)
        draw_type[i] = band_types[band][i];
    main_wnd_update();
}

// A direction of 0 also zooms out. From 0.4 the log shows 0.6, but the scale stops at 0.5.
void draw_setscale(int direction) {
    float old = view_scale;
    float s = direction < 0 ? view_scale / 1.5f : view_scale * 1.5f;
    d_printf("scale: %f -> %f (i:%d)", old, s, direction);
    draw_setscalef(s);
}

void draw_set_flag(int f) {
    view_flags = view_flags | f;
}

void draw_del_flag(int f) {
    // For f = 2 the mask is 65533; bits above the low 16 are cleared too.
    view_flags = view_flags & (65535 - f);
}
