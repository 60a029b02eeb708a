// Street names along the roads of the map image: a road's name (else its
// first reference) on a stretch of its drawn line long enough to hold it,
// each glyph turned with the line, the text always upright, repeated about
// every DRAW_STREET_REPEAT_PX pixels on long roads. The names go to the
// label collection, which draws those that meet no other label.
#pragma once

#include "draw/draw_view.h"
#include "map/map_object.h"

constexpr int DRAW_STREET_REPEAT_PX = 300;      // between names along one road, pixels
constexpr double DRAW_STREET_SCALE = 0.005;     // names up to this scale (km per pixel) ...
constexpr double DRAW_STREET_SCALE_MAIN = 0.02; // ... and on motorways and main roads up to this
constexpr int DRAW_STREET_PRIO = 50;            // label priority: after places, before points of interest
constexpr int DRAW_STREET_PRIO_PREFERRED = 40;  // the vehicle's road and the route's next road

// 1 (the default): street names are drawn; 0: none. Configuration key "street_names".
extern int draw_street_names;

// True when ways of this type carry street names at scale s (km per pixel).
bool draw_street_shown(int type, float s);
// Starts the names of one map image of w x h pixels, whose middle window
// (wx0, wy0)-(wx1, wy1) the screen shows first: a name lies wholly inside
// that window or wholly outside it, so that none is cut at the screen's edge.
void draw_streets_begin(int w, int h, int wx0, int wy0, int wx1, int wy1);
// Offers the way's name along its drawn line of n vertices (image pixels).
void draw_street_add(const map_way *w, const draw_ipoint *v, int n);
