// Coordinates, cells, flat-earth distances and vectors, with the exact float
// and double steps that the cell keys depend on.
#include "map/map_coord.h"

#include "core/system.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
float cos_of_lat_exact(float lat) {
    float angle = static_cast<float>(static_cast<double>(lat) * MAP_PI / 180.0);
    return cosf(angle);
}

// A drawing pass projects the same latitudes over and over (every way point
// once per layer), and cosf is most of a projection. The cache is keyed by the
// exact bits of the latitude, so it returns exactly what cos_of_lat_exact
// would. Every entry starts as latitude +0, whose cosine is exactly 1; one
// table per thread keeps threads from tearing each other's entries.
constexpr int COS_CACHE_BITS = 12;
struct cos_entry {
    uint32_t key;
    float value;
};
struct cos_cache {
    cos_entry e[1 << COS_CACHE_BITS];
    cos_cache() {
        for (cos_entry &c : e)
            c = {0, 1.0f};
    }
};
thread_local cos_cache cos_memo;

float cos_of_lat(float lat) {
    uint32_t key;
    memcpy(&key, &lat, sizeof key);
    cos_entry &c = cos_memo.e[(key * 2654435769u) >> (32 - COS_CACHE_BITS)];
    if (c.key != key)
        c = {key, cos_of_lat_exact(lat)};
    return c.value;
}
} // namespace

float map_lon2km(float dlon, float lat) {
    float c = cos_of_lat(lat);
    float cd = c * dlon;
    return static_cast<float>(static_cast<double>(cd) * MAP_PI * MAP_EARTH_RADIUS / 180.0);
}

float map_lat2km(float dlat) {
    return static_cast<float>(static_cast<double>(dlat) * MAP_PI * MAP_EARTH_RADIUS / 180.0);
}

float map_km2lon(float km, float lat) {
    float c = cos_of_lat(lat);
    return static_cast<float>((static_cast<double>(km) * 180.0) / (static_cast<double>(c) * MAP_PI * MAP_EARTH_RADIUS));
}

float map_km2lat(float km) {
    return static_cast<float>(static_cast<double>(km) * 180.0 / MAP_EARTH_PI_RADIUS);
}

int map_geo2igeo(float f) {
    // NaN fails both comparisons below; treat it as out of range too.
    if (f < -720.0f || f > 720.0f || std::isnan(f)) {
        d_printf("map_geo2igeo f out of range. f:%f", f);
        d_print_backtrace();
        f = 0.0f;
    }
    f = f + 180.0f;
    while (f < 0.0f)
        f += 360.0f;
    while (f >= 360.0f)
        f -= 360.0f;
    float cell = f * static_cast<float>(MAP_HASH_DEGFACTOR);
    int i = static_cast<int>(cell);
    // f just below 360 can round up to 28800 in the product; keep it in the grid.
    return i >= MAP_IGEO_MAX ? MAP_IGEO_MAX - 1 : i;
}

float map_igeo2geo(int i) {
    return static_cast<float>(i) / static_cast<float>(MAP_HASH_DEGFACTOR) - 180.0f;
}

map_ipos map_pos2ipos(map_pos p) {
    return map_ipos{map_geo2igeo(p.lon), map_geo2igeo(p.lat)};
}

float map_getdistance(map_pos a, map_pos b) {
    float x = map_lon2km(a.lon - b.lon, b.lat);
    float y = map_lat2km(a.lat - b.lat);
    return sqrtf(x * x + y * y);
}

int map_text2geo(const char *text, float *out) {
    if (!text || !out)
        return 0;
    char field[3][MAP_TEXT2GEO_FIELDLEN];
    memset(field, 0, sizeof field);
    int cur = 0;
    int len[3] = {0, 0, 0};
    for (int i = 0; text[i] && i < 63; i++) {
        if (len[cur] >= MAP_TEXT2GEO_FIELDLEN - 1)
            break;
        char c = text[i];
        if (c == '"') {
            cur = 1;
        } else if (c == '\'') {
            cur = 2;
        } else {
            field[cur][len[cur]++] = c;
        }
    }
    float d = static_cast<float>(atof(field[0]));
    float m = static_cast<float>(atof(field[1]));
    float s = static_cast<float>(atof(field[2]));
    *out = static_cast<float>(static_cast<double>(d) + static_cast<double>(m) / 60.0 + static_cast<double>(s) / 3600.0);
    return 1;
}

map_pos vec_add(map_pos a, map_pos b) {
    return map_pos{a.lon + b.lon, a.lat + b.lat};
}
map_pos vec_sub(map_pos a, map_pos b) {
    return map_pos{a.lon - b.lon, a.lat - b.lat};
}
map_pos vec_mul(map_pos a, float f) {
    return map_pos{a.lon * f, a.lat * f};
}
float vec_len(map_pos a) {
    return sqrtf(a.lon * a.lon + a.lat * a.lat);
}

map_pos vec_one(map_pos a) {
    float l = vec_len(a);
    return map_pos{a.lon / l, a.lat / l};
}

map_pos vec_mirror(map_pos a) {
    return map_pos{-a.lon, -a.lat};
}

map_pos vec_turn90(map_pos a) {
    float len = vec_len(a);
    float angle = static_cast<float>(atan2(static_cast<double>(a.lat), static_cast<double>(a.lon)));
    angle = static_cast<float>(static_cast<double>(angle) + 1.5707963267948966);
    return map_pos{static_cast<float>(cos(static_cast<double>(angle)) * len),
                   static_cast<float>(sin(static_cast<double>(angle)) * len)};
}

map_pos vec_normale(map_pos a, map_pos b) {
    float sum = a.lon * a.lon + a.lat * a.lat;
    float len = static_cast<float>(sqrt(static_cast<double>(sum)));
    map_pos u{a.lon / len, a.lat / len};
    float d = b.lon * u.lon + b.lat * u.lat;
    return map_pos{u.lon * d, u.lat * d};
}
