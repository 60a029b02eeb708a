// The held fix of the commands that route without a window.
#include "tools/held_fix.h"

#include <cmath>
#include <cstdio>

namespace {
gps_position held_fix;
int64_t held_id = 0;
uint16_t held_sid = 0;

int fix_running() {
    return 1;
}
const gps_position *fix_position() {
    // Callers get the address of the one static record, so a later tools_hold_fix changes what an
    // earlier pointer reads.
    return &held_fix;
}
void fix_onway(int64_t *id, uint16_t *sid) {
    *id = held_id;
    *sid = held_sid;
}
} // namespace

bool tools_parse_lonlat(const std::string &s, map_pos *out) {
    float lon, lat;
    char rest;
    // The trailing %c catches leftovers: "7.42,43.73x" converts three items and is refused,
    // "7.42,43.73" exactly two.
    if (sscanf(s.c_str(), "%f,%f%c", &lon, &lat, &rest) != 2)
        return false;
    if (!std::isfinite(lon) || !std::isfinite(lat) || lon < -180 || lon > 180 || lat < -90 || lat > 90)
        return false;
    *out = {lon, lat};
    return true;
}

void tools_hold_fix(const gps_position &g) {
    held_fix = g;
    held_fix.valid = 1;
    // Cleared before the lookup so that the way of the previous fix is not carried over.
    held_id = 0;
    held_sid = 0;
    route_findclosest(map_pos{g.lon, g.lat}, nullptr, nullptr, 0, &held_id, &held_sid);
}

void tools_held_way(int64_t *id, uint16_t *sid) {
    fix_onway(id, sid);
}

route_source tools_held_source() {
    return route_source{fix_running, fix_position, fix_onway};
}
