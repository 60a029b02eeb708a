// What the commands that route without a window share: a LON,LAT argument
// read and checked, and a GPS stand-in for the routing run that holds a
// valid fix where it is put, with the way under it.
#pragma once

#include "gps/gps.h"
#include "map/map_coord.h"
#include "routing/routing.h"

#include <string>

// LON,LAT in degrees, finite and on the earth; false for anything else.
bool tools_parse_lonlat(const std::string &s, map_pos *out);
// Holds g as a valid fix, with the routable way nearest to it.
void tools_hold_fix(const gps_position &g);
// The way under the held fix (id 0: none).
void tools_held_way(int64_t *id, uint16_t *sid);
// The routing run's GPS source that reads the held fix.
route_source tools_held_source();
