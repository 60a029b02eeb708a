// Addresses for the search: every node and way with addr:housenumber and
// addr:street (or addr:place), at the node or the middle of the way, with
// the town from addr:city or the settlement around it, and the
// addr:interpolation lines between two numbered nodes. Collected while the
// input is read and written as search.mapaddr (the layout is given in
// search/search_find.cpp) beside the name index.
#pragma once

#include "map/map_coord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace osmium {
class Node;
class Way;
} // namespace osmium

constexpr int IMP_ADDR_NUMLEN = 15;      // bytes of a house number kept
constexpr int IMP_ADDR_LINE_POINTS = 64; // points of an interpolation line kept

struct imp_address {
    int64_t node;       // the node's id; 0 for a way's address
    std::string number; // as tagged, one number (lists are split)
    std::string street; // addr:street, else addr:place
    std::string city;   // addr:city; empty when not tagged
    map_pos pos;
};

struct imp_interpolation {
    int step;                  // 1 all, 2 odd or even, or the tagged step
    std::string street, city;  // as tagged on the line; empty: from its end nodes
    std::vector<int64_t> refs; // node ids of the ends (first, last)
    std::vector<map_pos> pts;  // at most IMP_ADDR_LINE_POINTS
};

struct imp_addr_data {
    std::vector<imp_address> addr;
    std::vector<imp_interpolation> lines;
};

// --- collecting (inside the box the caller checked)
void imp_addr_node(imp_addr_data *a, const osmium::Node &n, map_pos pos);
// A way with an address (its middle point) or an interpolation line; inside
// tells whether a point lies in the import's box.
void imp_addr_way(imp_addr_data *a, const osmium::Way &w, const std::function<bool(double, double)> &inside);

// --- grouping
// Groups of points joined through neighbours closer than km to each other:
// for each point its group's number (0, 1, ... in the order of each group's
// first point). The index's streets are one entry per such group of their
// ways' middle points.
std::vector<int> imp_near_groups(const std::vector<map_pos> &pts, float km);
// The point of group g nearest to the group's mean (its index in pts).
size_t imp_middle_of(const std::vector<map_pos> &pts, const std::vector<int> &group, int g);

// --- writing
// Writes <datapath>search.mapaddr: one line per street and town, the town
// from addr:city, else town_of(position). The number of addresses (an
// interpolation counts once); -1 when the file could not be written.
long imp_addr_write(const imp_addr_data &a, const std::function<std::string(map_pos)> &town_of);
