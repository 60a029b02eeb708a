// The map view: the cached map image and the composition of every frame, the
// pen handling of the map (tap, long press, selection) and the overlays drawn
// on top of the map. Every event that changes what is visible ends in draw().
// The map image is twice as wide and high as the screen and is reused while
// the scale is unchanged and the view stays within half a screen of the point
// it was drawn at.
#pragma once

#include "map/map_coord.h"

#include <ctime>

struct gfx_img;
struct draw_label_box;

constexpr int DRAW_MAP_FACTOR = 2;        // img_map is this many screens wide and high
constexpr int DRAW_LONGPRESS_SECONDS = 1; // a press held longer than this is a long press
constexpr int DRAW_ROUTEBOX_W = 99;       // route box at the bottom left: 0 < x <= 99
constexpr int DRAW_ROUTEBOX_H = 32;       // and H - 32 < y < H
// Larger drawable areas are refused: their map image (4 W H pixels) would not
// fit the tracked allocator's block limit.
constexpr int DRAW_SIZE_MAX = 4096;

// --- the frame (owned here, created by the first draw())
extern gfx_img *img_map;    // the cached map image, 2W x 2H; nullptr before the first frame
extern gfx_img *img_screen; // the frame being composed, W x H; nullptr before the first frame
extern map_pos img_map_pos; // view centre at which img_map was drawn (its centre pixel), degrees
extern float img_map_scale; // view_scale of img_map, km per pixel; -1.0: invalid

// --- pen state of the map view
struct draw_mouse {
    int x; // pixels of the drawable area
    int y;
};
extern draw_mouse mousepos;         // last pen position
extern int mousebtn;                // 1 while a press on the map is pending
extern time_t mousebtnpresstime;    // whole seconds (draw_clock) when the pending press began
extern int mousebtnpresslongtime;   // 1 once the pending press counts as long
extern long long mouse_over_way_id; // way nearest to the pen, recomputed every frame; 0: none
extern unsigned short mouse_over_way_sid;
extern int select_enabled; // 1 while a selection point is set
extern map_pos select_pos; // the selection point, degrees

// The clock of the press timing, whole seconds; time(nullptr) unless a test sets another.
extern time_t (*draw_clock)();

// Work of the floors above that takes part in the map view; an entry left
// nullptr does nothing. Set by app_bind (route and route_closest from
// routing, gui and gui_invalidate from the GUI, next_road and label_keepout
// from the spine), cleared by app_unbind.
// draw_gui calls route, then the favourite marks, then the GPS display, and
// gui last, over everything.
struct draw_hook_table {
    void (*route)();                 // route display
    void (*gui)();                   // the topmost GUI windows
    void (*gui_invalidate)();        // marks the topmost GUI window for redraw
    int (*route_closest)(map_pos *); // 1 and the route's closest position while a route exists, else 0
    // The name of the route's next road while a route is driven, else nullptr:
    // its street names are preferred.
    const char *(*next_road)();
    // Boxes of the screen (pixels of the drawable area) that other modules
    // cover with panels and windows: up to max into boxes, returns the count.
    // Street names keep clear of them.
    int (*label_keepout)(draw_label_box *boxes, int max);
};
extern draw_hook_table draw_hook;

// --- start and reset
// Frees both images and puts the map view and pen state back to the start
// state; the hooks stay (tests).
void draw_reset();

// --- frames
// Composes one frame and copies it to the window. Does nothing while a frame
// is being drawn, or when the drawable area is empty, too large or its images
// cannot be had.
void draw();
// Redraws img_map from the map data around the view centre at view_scale.
void draw_map();
// Copies the screen-sized window of img_map centred on the view centre into
// img_screen; 1 on success, 0 (nothing copied) when it is not wholly inside.
int draw_mapcopy();
// Marks the map image invalid and draws a frame, so the map is drawn anew.
void draw_redrawmap();

// --- status line
// Sets the status text (at most 255 characters; nullptr empties it) and the
// progress value, marks the topmost GUI window for redraw and draws a frame.
void main_wnd_status(const char *text, int progress);

// --- on-screen debug text: hooks without effect
void gfx_debug_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void gfx_debug_clear();

// --- pen handlers of the map view (x, y in pixels of the drawable area;
// presses and releases pass button 1, moves -1)
void draw_mousemove(int x, int y, int btn);
void draw_mousebtndown(int x, int y, int btn);
// Timer tick: turns a pending press long after more than one second.
void draw_mouseloop();
// The gesture decision: route box, long press (selection) or tap (centre).
void draw_mousebtnup(int x, int y, int btn);

// --- overlays
// Draws the overlays into img_screen in their fixed order.
void draw_gui();
// Marks every favourite that lies on the screen.
void draw_gui_favorites();
