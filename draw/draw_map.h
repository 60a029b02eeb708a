// The rules by which the map image thins its content as the view zooms out:
// which area points are kept, which way points are visited, which labels are
// shown. The map image code and the debug overlay both follow them.
#pragma once

#include "map/map_object.h"

// True when the polygon point i of an area of cnt points is kept at scale s
// (km per pixel): all of them below 0.01; else areas of 9 points or fewer keep
// all, larger ones their first and last point and every second point below
// 0.1, every fourth point from 0.1 up.
bool draw_area_keep(int i, int cnt, float s);
// True when way lines are drawn through every point at scale s (below 0.01),
// false when they are drawn through their junctions only.
bool draw_way_fulldetail(float s);
// The point index a way line visits after point cur, or -1 at the end. In
// full detail that is cur + 1; simplified it is the nearest node point beyond
// cur (nodes pointing past the way are ignored), then the last point. A way
// without nodes has no simplified line: -1 from the start.
int draw_way_next(const map_way *w, int cur, bool full);
// True when a place of this type is labelled at scale s.
bool draw_place_labelled(int type, float s);
// True when a point of interest of this type is drawn at scale s.
bool draw_poi_shown(int type, float s);

// Frees the buffers that map drawings keep from one to the next (tests).
void draw_map_reset();
// Forgets what was measured of the blocks (their objects' bounding boxes):
// the map data may have changed.
void draw_map_forget();
// The box of the cells a map image of w2 x h2 pixels around the view centre
// draws from: as far again as the image reaches on every side. The
// longitudes may run past +-180 degrees and the latitudes past the poles.
void draw_map_box(float *lon_min, float *lon_max, float *lat_min, float *lat_max, int w2, int h2);
// The cells of a box (as draw_map_box gives it: across +-180 degrees, to the
// poles, wider than the earth) that hold a block in the cache.
int draw_map_count_cells(float lon_min, float lon_max, float lat_min, float lat_max);
