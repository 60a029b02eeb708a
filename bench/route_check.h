// An exact car router of the benchmark's own, written from the OpenStreetMap
// data and the rules of a car independently of the router it checks: the
// roads, access tags, barriers, one-way tags, speeds and turn restrictions
// read again from the extract, an exact search over them (Dijkstra over
// (node, way driven in on, node before) states), and a check of a chain
// against them (closed ways, barriers passed, banned turns).
#pragma once

#include "map/map_coord.h"
#include "routing/routing.h"

#include <string>

struct exact_result {
    bool found = false;
    double km = 0;   // along the best drive
    double secs = 0; // its time at the ways' speeds
};

struct chain_faults {
    int closed = 0;  // chain ways (not the first or last) closed to cars
    int barrier = 0; // barriers the chain drives through
    int turns = 0;   // banned turns the chain takes
};

// Reads the extract; false when it cannot be read.
bool exact_load(const std::string &pbf);
// The best drive (fastest when fastest is set, else shortest) from the point
// at the start of the chain to its end, on the chain's first and last ways.
exact_result exact_route(const rtchain &chain, bool fastest);
// The chain's own km (s for the fastest) as the exact search measures a drive
// (haversine along its points, the speeds read from the extract), so that
// the two compare by the drive alone.
double exact_cost_of(const rtchain &chain, bool fastest);
// What in the chain a car may not do.
chain_faults exact_check(const rtchain &chain);
