// Positions, the cell grid and flat-earth distances, and the planar vector
// operations. Positions are float degrees; vectors reuse the same pair as
// kilometres (east, north). The float roundings are part of the contract: the
// cell numbers that key the cache and the tile files must come out the same
// wherever they are computed.
#pragma once

#include <cstdint>

constexpr int MAP_HASH_DEGFACTOR = 80;                 // cells per degree on both axes
constexpr int MAP_IGEO_MAX = 360 * MAP_HASH_DEGFACTOR; // cell coordinates run 0 .. MAP_IGEO_MAX - 1
constexpr double MAP_PI = 3.141592653589793;
constexpr double MAP_EARTH_RADIUS = 6370.0;               // km
constexpr double MAP_EARTH_PI_RADIUS = 20011.94520336698; // 6370 * pi
constexpr int MAP_TEXT2GEO_FIELDLEN = 32;                 // one degrees/minutes/seconds field, terminator included

struct map_pos {
    float lon; // degrees east (as a vector: km east)
    float lat; // degrees north (as a vector: km north)
};

struct map_ipos {
    int32_t x; // cell column, from longitude
    int32_t y; // cell row, from latitude (same +180 offset as the longitude)
};

// --- geographic conversions (pure)
float map_lon2km(float dlon, float lat);
float map_lat2km(float dlat);
float map_km2lon(float km, float lat);
float map_km2lat(float km);
// Cell coordinate of f degrees; out of [-720, 720] traces and yields the cell of 0 degrees.
int map_geo2igeo(float f);
// South or west edge of cell i.
float map_igeo2geo(int i);
map_ipos map_pos2ipos(map_pos p);
// Distance in km; the longitude difference is scaled at b's latitude.
float map_getdistance(map_pos a, map_pos b);
// Degrees from a degrees"minutes'seconds text; 0 when text or out is missing, else 1.
int map_text2geo(const char *text, float *out);

// --- vectors in km
map_pos vec_add(map_pos a, map_pos b);
map_pos vec_sub(map_pos a, map_pos b);
map_pos vec_mul(map_pos a, float f);
float vec_len(map_pos a);
map_pos vec_one(map_pos a);
map_pos vec_mirror(map_pos a);
map_pos vec_turn90(map_pos a);
// The projection of b onto the direction of a.
map_pos vec_normale(map_pos a, map_pos b);
