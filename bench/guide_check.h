// The guidance part of the routing benchmark: the steps of whole routing runs
// checked against the OpenStreetMap data they were imported from, by rules
// written here from the data alone (not from the guidance code), and drives
// that leave their route replayed by `torvanel guide`.
#pragma once

#include "map/map_coord.h"

#include <string>
#include <vector>

// Runs argv with stdout into out; the wall time in ms, -1 when it failed.
using guide_check_runner = double (*)(const std::vector<std::string> &argv, std::string *out);
// One whole routing run from `from` to `to` in the map of the current data
// directory, leaving `route` and the guidance steps as the run made them.
using guide_check_router = void (*)(map_pos from, map_pos to);

struct guide_pair {
    map_pos from, to;
};
// A drive from `from` to `elsewhere`, replayed towards `to`.
struct guide_drive {
    map_pos from, to, elsewhere;
};

// For the routes between the pairs (none: 20 pairs of road points drawn from
// the extract with a fixed seed), checks every roundabout step's exit and
// every turn step's junction against the extract `pbf` (the map the current
// data directory holds) and prints one table row per route and the shares.
void guide_check_map(const char *name, const std::string &pbf, const std::vector<guide_pair> &pairs,
                     guide_check_router route_one);

// Drives made with `torvanel drive` from each start to a place elsewhere,
// replayed by `torvanel guide` to the destination: the fixes
// from leaving the route to the new one, and the longest stretch driven with
// the same step and distance shown.
void guide_check_drives(const char *binary, const std::string &cfg, const std::string &data,
                        const std::vector<guide_drive> &drives, guide_check_runner run);
