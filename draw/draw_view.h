// The state of the map view (centre, scale, overlay switches), the scale
// bands that choose which way and area types are drawn, and the projection
// between geographic coordinates and screen pixels.
#pragma once

#include "platform/gfx.h" // draw_size, draw_screensize

constexpr int DRAW_F_GPS = 1;    // GPS position display active
constexpr int DRAW_F_FOLLOW = 2; // the view follows the GPS position
constexpr int DRAW_F_DEBUG = 4;  // debug overlays drawn

constexpr int DRAW_TYPE_CNT = 23;        // index k < 10: way type k; 10 + a: area type a
constexpr float DRAW_SCALE_MIN = 0.001f; // km per pixel
constexpr float DRAW_SCALE_MAX = 0.5f;
constexpr float VIEW_LON_DEFAULT = 11.183f;
constexpr float VIEW_LAT_DEFAULT = 48.736f;
constexpr int STATUSLINE_LEN = 256; // terminator included

extern float view_lon;   // degrees
extern float view_lat;   // degrees
extern float view_scale; // km per pixel, DRAW_SCALE_MIN .. DRAW_SCALE_MAX
extern int view_flags;   // DRAW_F_* bits, low 16 bits meaningful
extern int draw_type[DRAW_TYPE_CNT];
extern char statusline_text[STATUSLINE_LEN];
extern int statusline_progress;

// --- start and reset
// The initial view state (tests).
void draw_view_reset();

// --- projection
struct draw_ipoint {
    int x;
    int y;
};
// A pixel coordinate truncated toward zero. Values beyond +-1e9 (which only
// damaged map data can produce) and NaN become +-1e9, far off every image,
// instead of overflowing the int.
int draw_trunc(float v);
// Pixel offset of (lon, lat) from the pixel of (lon0, lat0); x east, y south.
draw_ipoint draw_geo2screen(float lon0, float lat0, float lon, float lat);
// Geographic position of pixel (x, y) of the drawable area, whose middle shows the view centre.
void draw_screen2geo(int x, int y, float *lon, float *lat);

// --- changes
// One zoom step: direction < 0 zooms in (/1.5), else out (*1.5).
void draw_setscale(int direction);
// Sets and clamps the scale, recomputes draw_type, handles one pending event.
void draw_setscalef(float scale);
// The scale band of a scale: 0 below 0.01, 1 below 0.1, else 2.
int draw_scaleband(float scale);
void draw_set_flag(int f);
void draw_del_flag(int f);
